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
        const withDump = commandLine(source, '-d', input).out.toString('latin1');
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
  // byte outside ASCII, a page other than 0 and the fatal stop.
  const cases = [
    { program: ',.,.,.', input: 'ab' },
    { program: ',+[-.,+]', input: 'xyz\n' },
    { program: '"AB"<<.>.', switches: '-s' },
    { program: '(1a2)(300)', switches: '-w -d' },
    { program: '(4660)~>+$\\(65535)', switches: '-d -h' },
    { program: '"é"<.>.' },
    { program: 'ab(x)cd', switches: '-d' },
    { program: '', switches: '-d' },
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

describe('Stop', () => {
  // A loop the engine can tell never ends, one it cannot, and one that
  // writes without end: each stops, the output written so far shows while
  // it runs, and the page runs the next program.
  const printA = '++++++++[>++++++++<-]>+';
  for (const endless of [`${printA}.+[]`, `${printA}.[>+<++]`, `${printA}[.]`]) {
    test(endless, async () => {
      await setProgram(endless);
      await page.click('#run');
      await page.waitForFunction(() => document.getElementById('output').textContent.startsWith('A'), { timeout: 10000 });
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
