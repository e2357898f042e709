// The program editor: a text area over a coloured copy of its text. The
// colours come from the core (which bytes are instructions, literal
// contents or comment); positions are 1-based byte positions of the text as
// UTF-8, the bytes that xbf runs.

const kKindClass = ['comment', 'instruction', 'literal'];

const inside = (event, box) =>
  event.clientX >= box.left && event.clientX < box.right && event.clientY >= box.top && event.clientY < box.bottom;

export class Editor {
  constructor(textarea, highlight, classify) {
    this.textarea = textarea;
    this.highlight = highlight;
    this.classify = classify;
    this.breakpoints = new Set();
    this.current = 0;  // the position about to run while stepping, 0 for none
    this.onBreakpointsChanged = null;
    this.scheduled = false;
    textarea.addEventListener('input', () => {
      this.breakpoints.clear();
      this.changed();
    });
    textarea.addEventListener('scroll', () => this.syncScroll());
    textarea.addEventListener('click', (event) => this.clicked(event));
    this.changed();
  }

  get text() { return this.textarea.value; }
  set text(value) {
    this.textarea.value = value;
    this.breakpoints.clear();
    this.current = 0;
    this.render();
  }

  bytes() { return new TextEncoder().encode(this.textarea.value); }

  setReadOnly(readOnly) {
    this.textarea.readOnly = readOnly;
    this.textarea.classList.toggle('debugging', readOnly);
  }

  setCurrent(position) {
    this.current = position;
    this.render();
    this.highlight.querySelector('.current')?.scrollIntoView({ block: 'nearest' });
    this.syncTextareaToHighlight();
  }

  toggleBreakpoint(position) {
    if (this.breakpoints.has(position)) this.breakpoints.delete(position);
    else this.breakpoints.add(position);
    this.render();
    this.onBreakpointsChanged?.();
  }

  // The 1-based byte position of the character at a text offset.
  positionOfOffset(offset) {
    return new TextEncoder().encode(this.textarea.value.slice(0, offset)).length + 1;
  }

  clicked(event) {
    const { selectionStart, selectionEnd } = this.textarea;
    if (selectionStart !== selectionEnd) return;
    if (!event.altKey && !this.textarea.readOnly) return;
    if (selectionStart >= this.textarea.value.length) return;
    // A click lands between characters: the byte is the one whose box holds
    // the click, found by the side of the caret the click fell on.
    this.toggleBreakpoint(this.positionOfOffset(this.offsetUnder(event, selectionStart)));
  }

  offsetUnder(event, caret) {
    const spans = this.highlight.querySelectorAll('span[data-offset]');
    for (const span of spans) {
      const box = span.getBoundingClientRect();
      if (inside(event, box)) {
        const start = Number(span.dataset.offset);
        const length = span.textContent.length;
        if (length === 1) return start;
        // A run of several characters: measure each one.
        const range = document.createRange();
        for (let i = 0; i < length; ++i) {
          range.setStart(span.firstChild, i);
          range.setEnd(span.firstChild, i + 1);
          for (const rect of range.getClientRects()) {
            if (inside(event, rect)) {
              return start + i;
            }
          }
        }
      }
    }
    return caret;
  }

  changed() {
    if (this.scheduled) return;
    this.scheduled = true;
    requestAnimationFrame(() => {
      this.scheduled = false;
      this.render();
    });
  }

  render() {
    const text = this.textarea.value;
    const bytes = new TextEncoder().encode(text);
    const kinds = this.classify(bytes);
    const fragment = document.createDocumentFragment();
    let run = '';
    let runClass = null;
    let runOffset = 0;
    const flush = () => {
      if (run === '') return;
      const span = document.createElement('span');
      span.className = runClass;
      span.dataset.offset = String(runOffset);
      span.textContent = run;
      fragment.append(span);
      run = '';
    };
    let position = 1;
    for (let offset = 0; offset < text.length;) {
      const code = text.codePointAt(offset);
      const character = String.fromCodePoint(code);
      const width = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
      let className = kKindClass[kinds[position - 1]] ?? 'comment';
      if (this.breakpoints.has(position)) className += ' breakpoint';
      if (position === this.current) className += ' current';
      // Breakpoints and the current byte stand alone, so that each can be found.
      const alone = className.includes(' ');
      if (className !== runClass || alone || character === '\n') {
        flush();
        runClass = className;
        runOffset = offset;
      }
      run += character;
      if (alone) flush();
      position += width;
      offset += character.length;
    }
    flush();
    // A final line break needs a line after it, as the text area shows one.
    fragment.append('\n ');
    this.highlight.replaceChildren(fragment);
    this.syncScroll();
  }

  syncScroll() {
    this.highlight.scrollTop = this.textarea.scrollTop;
    this.highlight.scrollLeft = this.textarea.scrollLeft;
  }

  syncTextareaToHighlight() {
    this.textarea.scrollTop = this.highlight.scrollTop;
    this.textarea.scrollLeft = this.highlight.scrollLeft;
  }
}
