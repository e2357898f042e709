// The memory view: one page as a 16 by 16 grid laid out as the dump lays it
// out (rows 0 to F of sixteen cells, columns 0 to F), the pointer's cell
// marked, cells that changed since the previous state flashed, and an
// overview of the 256 pages that shows which ones hold anything.

const kHex = '0123456789ABCDEF';

export class MemoryView {
  constructor(grid, overview, pageInput) {
    this.grid = grid;
    this.overview = overview;
    this.pageInput = pageInput;
    this.hexadecimal = false;
    this.shownPage = 0;
    this.state = { memory: new Uint8Array(65536), pointer: 0, page: 0 };
    this.changed = new Set();
    this.onPageChosen = null;
    this.build();
    this.render();
  }

  build() {
    const head = this.grid.createTHead().insertRow();
    head.append(document.createElement('th'));
    for (let column = 0; column < 16; ++column) {
      const th = document.createElement('th');
      th.textContent = kHex[column];
      head.append(th);
    }
    const body = this.grid.createTBody();
    this.cells = [];
    for (let row = 0; row < 16; ++row) {
      const tr = body.insertRow();
      const th = document.createElement('th');
      th.textContent = kHex[row];
      tr.append(th);
      for (let column = 0; column < 16; ++column) {
        const td = tr.insertCell();
        td.dataset.index = String(row * 16 + column);
        this.cells.push(td);
      }
    }
    this.pages = [];
    for (let page = 0; page < 256; ++page) {
      const square = document.createElement('button');
      square.type = 'button';
      square.title = `page ${page}`;
      square.dataset.page = String(page);
      square.addEventListener('click', () => this.showPage(page));
      this.overview.append(square);
      this.pages.push(square);
    }
  }

  // A new machine state; with flash, the cells that differ from the one
  // before light up.
  update(state, { flash = false } = {}) {
    const before = this.state.memory;
    this.changed = new Set();
    if (flash) {
      for (let i = 0; i < 65536; ++i) if (state.memory[i] !== before[i]) this.changed.add(i);
    }
    this.state = state;
    this.render();
  }

  showPage(page) {
    this.shownPage = Math.max(0, Math.min(255, page | 0));
    this.pageInput.value = String(this.shownPage);
    this.render();
  }

  setHexadecimal(hexadecimal) {
    this.hexadecimal = hexadecimal;
    this.render();
  }

  render() {
    const { memory, pointer, page } = this.state;
    const base = this.shownPage * 256;
    for (let i = 0; i < 256; ++i) {
      const td = this.cells[i];
      const value = memory[base + i];
      td.textContent = this.hexadecimal
        ? 'x' + value.toString(16).toUpperCase().padStart(2, '0')
        : String(value).padStart(3, '0');
      td.classList.toggle('pointer', this.shownPage === page && i === pointer);
      td.classList.toggle('zero', value === 0);
      td.classList.remove('changed');
      if (this.changed.has(base + i)) {
        void td.offsetWidth;  // restarts the flash when the same cell changes again
        td.classList.add('changed');
      }
    }
    for (let p = 0; p < 256; ++p) {
      let used = false;
      for (let i = p * 256; i < p * 256 + 256 && !used; ++i) used = memory[i] !== 0;
      const square = this.pages[p];
      square.classList.toggle('used', used);
      square.classList.toggle('current', p === page);
      square.classList.toggle('shown', p === this.shownPage);
    }
  }
}
