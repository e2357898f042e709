// The playground in a real browser: every example against its .out, runs
// against the command-line xbf, Stop on endless programs, share links.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { commandLine, examplesDir, launchBrowser, screenshotPath, serveSite, xbfBinary } from './harness.js';

let site;
let chromium;
let page;

before(async () => {
  site = await serveSite();
  chromium = await launchBrowser();
  page = await openPage(site.url);
});

after(async () => {
  await chromium?.close();
  site?.close();
});

async function openPage(url) {
  const tab = await chromium.browser.newPage();
  await tab.setViewport({ width: 1360, height: 1000 });
  const errors = [];
  tab.on('pageerror', (error) => errors.push(error));
  tab.errors = errors;
  await tab.goto(url);
  await tab.waitForFunction(() => document.body.dataset.mode === 'idle', { timeout: 20000 });
  return tab;
}

const text = (selector) => page.$eval(selector, (element) => element.textContent);
const latin1 = (bytes) => Buffer.from(bytes).toString('latin1');

async function setProgram(program, { input = '', switches = '' } = {}) {
  await page.evaluate((program, input, switches) => {
    window.playground.editor.text = program;
    document.getElementById('input').value = input;
    for (const letter of 'wsdh') document.getElementById(`switch-${letter}`).checked = switches.includes(`-${letter}`);
  }, program, input, switches);
}

// Clicks Run and waits until the run has ended; returns what it showed.
async function run() {
  await page.click('#run');
  await page.waitForFunction(() => document.body.dataset.mode === 'idle', { timeout: 30000 });
  return {
    out: latin1(await page.evaluate(() => window.playground.outputBytes())),
    status: await text('#status'),
    dump: await text('#dump'),
  };
}

describe('examples', () => {
  const names = readdirSync(examplesDir).filter((f) => f.endsWith('.xbf')).map((f) => f.slice(0, -4)).sort();

  test('the menu lists every example', async () => {
    const listed = await page.$$eval('#examples option', (options) => options.map((o) => o.value).filter(Boolean));
    assert.deepEqual(listed, names);
  });

  for (const name of names) {
    test(`${name} prints its .out`, async () => {
      await page.select('#examples', name);
      await page.waitForFunction((name) => window.playground.editor.text.length > 0 &&
        document.getElementById('examples').value === name, {}, name);
      const source = readFileSync(join(examplesDir, `${name}.xbf`));
      await page.waitForFunction((length) => new TextEncoder().encode(window.playground.editor.text).length === length,
        {}, source.length);
      const result = await run();
      const expected = readFileSync(join(examplesDir, `${name}.out`), 'latin1');
      assert.equal(result.out, expected);
      assert.match(result.status, /^Completed: exit status 0/);
      // The dump pane shows the final page as -d prints it: the tail of the
      // .out when the example runs with -d, else what xbf -d adds.
      const heading = expected.lastIndexOf('\nMemoryPage:');
      if (heading >= 0) {
        assert.equal(result.dump, expected.slice(heading));
      } else if (xbfBinary) {
        const input = existsSync(join(examplesDir, `${name}.in`)) ? readFileSync(join(examplesDir, `${name}.in`)) : '';
        const switches = await page.$$eval('input[id^=switch-]:checked', (boxes) => boxes.map((b) => `-${b.id.slice(-1)}`));
        const withDump = commandLine(source, [...switches, '-d'].join(' '), input).out.toString('latin1');
        assert.equal(result.dump, withDump.slice(expected.length));
      }
    });
  }

  test('a screenshot of the page after a run', async () => {
    await page.select('#examples', names.includes('showcase') ? 'showcase' : names[0]);
    await page.waitForFunction(() => window.playground.editor.text.length > 0);
    await run();
    await page.screenshot({ path: screenshotPath, fullPage: true });
    assert.ok(existsSync(screenshotPath));
  });
});

describe('runs match the command line', { skip: xbfBinary ? false : 'XBF_BINARY names no xbf binary' }, () => {
  // Input with its end reading as 255, the echo, warnings, both dumps, a
  // byte outside ASCII, a page other than 0, the fatal stop, and a zero
  // byte, where loading ends the text.
  const cases = [
    { program: ',.,.,.', input: 'ab' },
    { program: ',+[-.,+]', input: 'xyz\n' },
    { program: '"AB"<<.>.', switches: '-s' },
    { program: '(1a2)(300)', switches: '-w -d' },
    { program: '(4660)~>+$\\(65535)', switches: '-d -h' },
    { program: '"é"<.>.' },
    { program: 'ab(x)cd', switches: '-d' },
    { program: '', switches: '-d' },
    { program: '+++[>+++<-]>.\u0000.', switches: '-d' },
  ];
  for (const { program, input = '', switches = '' } of cases) {
    test(`${JSON.stringify(program)} ${switches}`, async () => {
      await setProgram(program, { input, switches });
      const result = await run();
      const expected = commandLine(Buffer.from(program), switches, Buffer.from(input));
      assert.equal(result.out, expected.out.toString('latin1'));
      if (expected.status === 0) {
        assert.match(result.status, /^Completed: exit status 0/);
      } else {
        assert.equal(expected.status, 3);
        assert.match(result.status, /^Fatal stop: .*Exit status 3; standard error "\\r\\nAbnormal program termination\\r\\n"/);
      }
    });
  }
});

describe('views', () => {
  test('the overview marks the pages in use, and the selector shows another page without the pointer', async () => {
    await setProgram('+$++>+');
    await run();
    const overview = await page.$$eval('#overview button', (all) => all.map((b) => b.className));
    assert.deepEqual(overview.slice(0, 3), ['used', 'used current shown', '']);
    assert.ok(overview.slice(2).every((c) => c === ''));
    const cells = () => page.$$eval('#grid td', (all) => all.map((td) => [td.textContent, td.classList.contains('pointer')]));
    assert.deepEqual((await cells()).slice(0, 3), [['002', false], ['001', true], ['000', false]]);
    await page.$eval('#page', (input) => { input.value = '0'; input.dispatchEvent(new Event('change')); });
    assert.deepEqual((await cells()).slice(0, 2), [['001', false], ['000', false]]);
    assert.ok((await cells()).every(([, pointer]) => !pointer));
    await page.click('#page-current');
    assert.equal(await page.$eval('#page', (input) => input.value), '1');
  });

  test('non-printing bytes are escaped on request', async () => {
    await setProgram('"a"<.(7)<.(200)<.');
    await run();
    await page.click('#escape');
    assert.equal(await text('#output'), 'a\\x07\\xC8');
    await page.click('#escape');
    assert.equal(await text('#output'), 'a\x07\ufffd');
  });
});

describe('Stop', () => {
  // A loop the engine can tell never ends, after a line of 200 bytes that
  // must show in full before it; one it cannot tell; and one that writes
  // without end. Each stops, and the page runs the next program.
  const printA = '++++++++[>++++++++<-]>+';
  const cases = [
    { endless: `${printA}>(200)<[<.>-]+[]`, shows: 'A'.repeat(200) },
    { endless: `${printA}.[>+<++]`, shows: 'A' },
    { endless: `${printA}[.]`, shows: 'AAAA' },
  ];
  for (const { endless, shows } of cases) {
    test(endless, async () => {
      await setProgram(endless);
      await page.click('#run');
      await page.waitForFunction((shows) => document.getElementById('output').textContent.startsWith(shows),
        { timeout: 10000 }, shows);
      await new Promise((done) => setTimeout(done, 300));
      assert.equal(await page.evaluate(() => document.body.dataset.mode), 'running');
      await page.click('#stop');
      await page.waitForFunction(() => document.body.dataset.mode === 'idle', { timeout: 5000 });
      assert.match(await text('#status'), /^Stopped after/);
      await setProgram('"ok"<<.');
      assert.equal((await run()).out, 'o');
    });
  }
});

describe('debugging', () => {
  const state = () => page.evaluate(() => {
    const s = window.playground.debugState();
    return s && { position: s.position, ending: s.ending, reason: s.reason, pointer: s.pointer, page: s.page };
  });
  const grid = () => page.$$eval('#grid td', (cells) => cells.map((td) => ({
    text: td.textContent, pointer: td.classList.contains('pointer'), changed: td.classList.contains('changed'),
  })));

  async function settle() {
    await page.waitForFunction(() => ['debugging', 'idle'].includes(document.body.dataset.mode) &&
      window.playground.debugState() !== null, { timeout: 10000 });
  }
  async function press(button) {
    await page.click(button);
    await new Promise((done) => setTimeout(done, 50));
    await settle();
  }
  // A real click on the byte at a position of an ASCII program.
  async function clickByte(position, modifiers = []) {
    const { x, y } = await page.evaluate((offset) => {
      for (const span of document.querySelectorAll('#highlight span[data-offset]')) {
        const start = Number(span.dataset.offset);
        if (offset >= start && offset < start + span.textContent.length) {
          const range = document.createRange();
          range.setStart(span.firstChild, offset - start);
          range.setEnd(span.firstChild, offset - start + 1);
          const box = range.getBoundingClientRect();
          return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
        }
      }
      throw new Error(`no byte at offset ${offset}`);
    }, position - 1);
    for (const key of modifiers) await page.keyboard.down(key);
    await page.mouse.click(x, y);
    for (const key of modifiers) await page.keyboard.up(key);
  }
  async function endSession() {
    if (await page.evaluate(() => document.body.dataset.mode) === 'debugging') await page.click('#end-debug');
  }

  test('Step stands on each instruction, with the grid and the pointer mark following', async () => {
    await endSession();
    await setProgram('go +>++ [-]');
    await press('#step');
    assert.deepEqual(await state(), { position: 4, ending: 'running', reason: 'started', pointer: 0, page: 0 });
    assert.equal(await text('#highlight .current'), '+');
    await press('#step');
    assert.equal((await state()).position, 5);
    let cells = await grid();
    assert.deepEqual(cells[0], { text: '001', pointer: true, changed: true });
    await press('#step');
    cells = await grid();
    assert.equal((await state()).pointer, 1);
    assert.deepEqual([cells[0].pointer, cells[1].pointer, cells[0].changed], [false, true, false]);
    assert.equal(await text('#highlight .current'), '+');
    await page.click('#radix-hex');
    assert.equal((await grid())[0].text, 'x01');
    await page.click('#radix-dec');
    await endSession();
  });

  test('a clicked breakpoint stops Continue, which then runs to the end as Run does', async () => {
    const program = '++++++++[>++++++++<-]>+.(1a2)';
    await setProgram(program, { switches: '-w -d' });
    await clickByte(program.indexOf('.') + 1, ['Alt']);
    assert.match(await text('#breakpoints'), /at 24\./);
    await press('#continue');
    assert.deepEqual(await state(), { position: 24, ending: 'running', reason: 'breakpoint', pointer: 1, page: 0 });
    assert.equal((await grid())[1].text, '065');
    await press('#continue');
    assert.equal((await state()).ending, 'completed');
    assert.match(await text('#status'), /^Completed: exit status 0/);
    if (xbfBinary) {
      const expected = commandLine(Buffer.from(program), '-w -d', Buffer.from('')).out.toString('latin1');
      assert.equal(latin1(await page.evaluate(() => window.playground.outputBytes())), expected);
    }
    await press('#step');  // a new session on the ended one
    assert.deepEqual(await state(), { position: 1, ending: 'running', reason: 'started', pointer: 0, page: 0 });
    await endSession();
  });

  test('a watch stops Continue when its cell changes, and a click while debugging sets a breakpoint', async () => {
    const program = '+++[>+<-]>>(x)';
    await setProgram(program);
    await page.type('#watch-expression', '0:1');
    await page.click('#watch-form button');
    await press('#step');
    await clickByte(program.indexOf('(') + 1);
    await press('#continue');
    assert.equal((await state()).reason, 'watch');
    assert.match(await text('#status'), /cell 0:1 changed from 0 to 1/);
    await page.click('#watches button');  // remove the watch
    await press('#continue');
    assert.deepEqual(await state(), { position: 12, ending: 'running', reason: 'breakpoint', pointer: 2, page: 0 });
    await press('#continue');
    assert.equal((await state()).ending, 'no-digits');
    assert.match(await text('#status'), /^Fatal stop at position 12: .*Exit status 3/);
    await endSession();
  });

  test('Stop pauses an endless Continue and the session steps on', async () => {
    await setProgram('+[>+<]');
    await page.click('#continue');
    await page.waitForFunction(() => document.body.dataset.mode === 'continuing');
    await new Promise((done) => setTimeout(done, 300));
    assert.equal(await page.evaluate(() => document.body.dataset.mode), 'continuing');
    await page.click('#stop');
    await page.waitForFunction(() => document.body.dataset.mode === 'debugging', { timeout: 5000 });
    assert.equal((await state()).reason, 'paused');
    assert.match(await text('#status'), /^Paused at position/);
    const before = (await state()).position;
    await press('#step');
    assert.notEqual((await state()).position, before);
    await endSession();
    await setProgram('"ok"<<.');
    assert.equal((await run()).out, 'o');
  });
});

describe('share link', () => {
  test('carries program, input and switches into a fresh page', async () => {
    const program = '"é\\[x]" ,.,. (65)<.';
    await setProgram(program, { input: 'Q', switches: '-d -h' });
    await page.click('#share');
    const link = await page.$eval('#share-link', (input) => input.value);
    assert.match(link, /#p=/);
    const fresh = await openPage(link);
    assert.equal(await fresh.evaluate(() => window.playground.editor.text), program);
    assert.equal(await fresh.$eval('#input', (input) => input.value), 'Q');
    const boxes = await fresh.$$eval('input[id^=switch-]', (all) => all.map((box) => box.checked));
    assert.deepEqual(boxes, [false, false, true, true]);
    assert.deepEqual(fresh.errors, []);
    await fresh.close();
  });
});

test('the page raised no script errors', () => {
  assert.deepEqual(page.errors, []);
});
