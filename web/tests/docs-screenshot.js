// Takes the picture of the playground in use for docs/playground.png: the
// showcase on page 1, stopped by a watch just after a combine changed the
// watched cell (flashed in the grid), with a breakpoint further on. Run it
// after building the page: node docs-screenshot.js
import { launchBrowser, serveSite } from './harness.js';

const output = new URL('../../docs/playground.png', import.meta.url).pathname;
const site = await serveSite();
const chromium = await launchBrowser();
try {
  const page = await chromium.browser.newPage();
  await page.setViewport({ width: 1360, height: 900 });
  await page.goto(site.url);
  await page.waitForFunction(() => document.body.dataset.mode === 'idle');
  await page.select('#examples', 'showcase');
  await page.waitForFunction(() => window.playground.editor.text.includes('showcase'));
  const settled = () => page.waitForFunction(() => document.body.dataset.mode === 'debugging');
  // A breakpoint on the first "." after the combines.
  const position = await page.evaluate(() => new TextEncoder().encode(window.playground.editor.text).indexOf(46) + 1);
  await page.evaluate((position) => window.playground.editor.toggleBreakpoint(position), position);
  await page.type('#watch-expression', '1:1');
  await page.click('#watch-form button');
  for (let stops = 0; stops < 2; ++stops) {
    await page.click('#continue');
    await new Promise((done) => setTimeout(done, 50));
    await settled();
  }
  await new Promise((done) => setTimeout(done, 100));
  await page.screenshot({ path: output });
  console.log(`wrote ${output}`);
} finally {
  await chromium.close();
  site.close();
}
