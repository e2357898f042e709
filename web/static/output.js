// The program's output: kept as the bytes it wrote, shown either decoded as
// UTF-8 text or with every byte outside printable ASCII (line breaks apart)
// written as \xNN. A program may write without end, so the page draws at
// most once a frame, shows only the latest part and keeps a bounded amount.

const kKeptBytes = 32 * 1024 * 1024;
const kShownBytes = 256 * 1024;

export class OutputView {
  constructor(element) {
    this.element = element;
    this.escaped = false;
    this.clear();
  }

  clear() {
    this.chunks = [];
    this.length = 0;
    this.dropped = 0;      // bytes beyond what the page keeps
    this.unshown = [];     // chunks that arrived since the last frame
    this.shownLength = 0;  // bytes drawn since the text was last rebuilt
    this.decoder = new TextDecoder();
    this.element.textContent = '';
    this.scheduled = false;
  }

  append(bytes) {
    if (this.length + bytes.length > kKeptBytes) {
      const room = kKeptBytes - this.length;
      this.dropped += bytes.length - room;
      bytes = bytes.subarray(0, room);
      if (bytes.length === 0) return;
    }
    this.chunks.push(bytes);
    this.length += bytes.length;
    this.unshown.push(bytes);
    if (!this.scheduled) {
      this.scheduled = true;
      requestAnimationFrame(() => this.draw());
    }
  }

  draw() {
    this.scheduled = false;
    const fresh = this.unshown;
    this.unshown = [];
    const freshLength = fresh.reduce((sum, chunk) => sum + chunk.length, 0);
    if (this.shownLength + freshLength > kShownBytes) {
      this.rebuild();
      return;
    }
    this.shownLength += freshLength;
    this.element.append(fresh.map((chunk) => this.render(chunk)).join(''));
    this.element.scrollTop = this.element.scrollHeight;
  }

  // Draws the latest bytes anew, with a note of how much comes before them.
  rebuild() {
    this.unshown = [];
    this.decoder = new TextDecoder();
    const all = this.bytes();
    const start = Math.max(0, all.length - kShownBytes / 2);
    let text = start > 0 ? `[${start + this.dropped} earlier bytes not shown]\n` : '';
    text += this.render(all.subarray(start));
    if (this.dropped > 0) text += `\n[${this.dropped} further bytes not kept]`;
    this.element.textContent = text;
    this.shownLength = all.length - start;
    this.element.scrollTop = this.element.scrollHeight;
  }

  // Ends a streamed UTF-8 sequence that the last bytes left open.
  finish() {
    if (this.scheduled) this.draw();
    if (!this.escaped) this.element.append(this.decoder.decode());
  }

  setEscaped(escaped) {
    this.escaped = escaped;
    this.rebuild();
    this.finish();
  }

  bytes() {
    const all = new Uint8Array(this.length);
    let offset = 0;
    for (const chunk of this.chunks) {
      all.set(chunk, offset);
      offset += chunk.length;
    }
    return all;
  }

  render(bytes) {
    if (!this.escaped) return this.decoder.decode(bytes, { stream: true });
    let text = '';
    for (const byte of bytes) {
      text += byte === 10 || (byte >= 32 && byte < 127)
        ? String.fromCharCode(byte)
        : '\\x' + byte.toString(16).toUpperCase().padStart(2, '0');
    }
    return text;
  }
}
