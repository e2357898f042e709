// What the browser tests share: a static server for the built site, Debian's
// Chromium started headless through puppeteer-core (never a downloaded
// browser), and the command-line xbf that the page's runs are compared with.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import puppeteer from 'puppeteer-core';

const here = new URL('.', import.meta.url).pathname;
export const siteDir = resolve(process.env.XBF_SITE ?? join(here, '../../build-web/web/site'));
export const examplesDir = resolve(process.env.XBF_EXAMPLES ?? join(here, '../../examples'));
export const xbfBinary = process.env.XBF_BINARY ? resolve(process.env.XBF_BINARY) : null;
export const screenshotPath = resolve(process.env.XBF_SCREENSHOT ?? join(siteDir, '../playground.png'));

const kTypes = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.json': 'application/json',
};

export async function serveSite() {
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = normalize(join(siteDir, path.endsWith('/') ? path + 'index.html' : path));
    if (!file.startsWith(siteDir)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = readFileSync(file);
      response.writeHead(200, { 'Content-Type': kTypes[extname(file)] ?? 'application/octet-stream' }).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}

function findChromium() {
  for (const name of ['chromium', 'chromium-browser']) {
    const found = spawnSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).stdout.trim();
    if (found) return found;
  }
  throw new Error('no chromium on PATH (Debian: apt-get install chromium)');
}

export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'xbf-chromium-'));
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: findChromium(), headless: true, args });
  return {
    browser,
    close: async () => {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// What the command-line xbf does with a program, its switches and input.
export function commandLine(programBytes, switches, input) {
  const dir = mkdtempSync(join(tmpdir(), 'xbf-cli-'));
  try {
    const file = join(dir, 'program.xbf');
    writeFileSync(file, programBytes);
    const run = spawnSync(xbfBinary, [file, ...switches.split(' ').filter(Boolean)], { input });
    return { out: run.stdout, err: run.stderr, status: run.status };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
