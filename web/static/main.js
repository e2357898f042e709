// The playground page: wires the editor, the engine worker, the memory view,
// the output and the share link together.
import { Editor } from './editor.js';
import { Engine } from './engine.js';
import { MemoryView } from './memory.js';
import { OutputView } from './output.js';
import { readFragment, shareFragment } from './share.js';

const $ = (id) => document.getElementById(id);

// A second instance of the core on the page's own thread answers the quick
// questions (the editor's colours); runs go to the worker.
const core = await createXbfCore({ print: () => {}, printErr: () => {} });

function classify(bytes) {
  const address = core._malloc(Math.max(bytes.length, 1) * 2);
  try {
    core.HEAPU8.set(bytes, address);
    core._xbf_classify(address, bytes.length, address + bytes.length);
    return core.HEAPU8.slice(address + bytes.length, address + 2 * bytes.length);
  } finally {
    core._free(address);
  }
}

const editor = new Editor($('program'), $('highlight'), classify);
const memory = new MemoryView($('grid'), $('overview'), $('page'));
const output = new OutputView($('output'));
const engine = new Engine('worker.js');

const switchBoxes = ['w', 's', 'd', 'h'].map((letter) => [letter, $(`switch-${letter}`)]);

function switches() {
  return switchBoxes.filter(([, box]) => box.checked).map(([letter]) => `-${letter}`).join(' ');
}

function setSwitches(text) {
  const given = new Set(text.toLowerCase().split(/\s+/));
  for (const [letter, box] of switchBoxes) box.checked = given.has(`-${letter}`);
}

const inputBytes = () => new TextEncoder().encode($('input').value);

// What the page is doing: 'idle', 'running' (a whole run in the worker) or
// 'debugging' (a stepping session).
let mode = 'idle';
let lastDump = { dump: '', dumpHex: '' };

function setMode(next) {
  mode = next;
  $('run').disabled = next !== 'idle';
  $('stop').disabled = next !== 'running';
  document.body.dataset.mode = next;
}

function showStatus(text, kind) {
  $('status').textContent = text;
  $('status').className = `status ${kind}`;
}

function showDump() {
  $('dump').textContent = $('switch-h').checked ? lastDump.dumpHex : lastDump.dump;
}

function showMachine(result, flash) {
  memory.update({ memory: result.memory, pointer: result.pointer, page: result.page }, { flash });
  lastDump = { dump: result.dump, dumpHex: result.dumpHex };
  showDump();
}

function visible(text) {
  return text.replace(/\r/g, '\\r').replace(/\n/g, '\\n');
}

async function run() {
  if (mode !== 'idle') return;
  setMode('running');
  output.clear();
  showStatus('Running…', 'running');
  const started = performance.now();
  const result = await engine.request(
    { type: 'run', program: editor.bytes(), input: inputBytes(), switches: switches() },
    (bytes) => output.append(bytes));
  output.finish();
  setMode('idle');
  if (result.type === 'stopped') {
    const seconds = ((performance.now() - started) / 1000).toFixed(1);
    showStatus(`Stopped after ${seconds} s: the run was ended from the page, as an interrupt would end it.`, 'stopped');
    return;
  }
  showMachine(result, false);
  memory.showPage(result.page);
  const time = `${result.milliseconds.toFixed(0)} ms`;
  if (result.status === 0) {
    showStatus(`Completed: exit status 0 (${time}).`, 'completed');
  } else {
    showStatus(`Fatal stop: a number literal held no digit or too large a value. Exit status ${result.status}; ` +
      `standard error "${visible(result.stderr)}" (${time}).`, 'fatal');
  }
}

function stop() {
  if (mode === 'running') engine.stop();
}

// The examples menu lists whatever the build found in examples/.
async function loadExamples() {
  const list = await (await fetch('examples/index.json')).json();
  for (const example of list) {
    const option = document.createElement('option');
    option.value = example.name;
    option.textContent = example.name;
    $('examples').append(option);
  }
  $('examples').addEventListener('change', async () => {
    const example = list.find((e) => e.name === $('examples').value);
    if (!example) return;
    const text = await (await fetch(`examples/${example.name}.xbf`)).text();
    const input = example.input ? await (await fetch(`examples/${example.name}.in`)).text() : '';
    load({ text, input, switches: example.switches });
  });
}

function load({ text, input, switches: given }) {
  endDebugging();
  editor.text = text;
  $('input').value = input;
  setSwitches(given);
  output.clear();
  showStatus('Ready.', 'idle');
}

function loadFragment() {
  const shared = readFragment(location.hash);
  if (shared === null) return false;
  const decoder = new TextDecoder();
  load({ text: decoder.decode(shared.program), input: decoder.decode(shared.input), switches: shared.switches });
  return true;
}

function share() {
  const fragment = shareFragment({ program: editor.bytes(), input: inputBytes(), switches: switches() });
  history.replaceState(null, '', fragment);
  const link = $('share-link');
  link.hidden = false;
  link.value = location.href;
  link.select();
  navigator.clipboard?.writeText(location.href).catch(() => {});
}

// Debugging is wired in once the stepping core is part of the build.
function endDebugging() {}

$('run').addEventListener('click', run);
$('stop').addEventListener('click', stop);
$('share').addEventListener('click', share);
$('escape').addEventListener('change', () => output.setEscaped($('escape').checked));
$('switch-h').addEventListener('change', showDump);
$('page').addEventListener('change', () => memory.showPage(Number($('page').value)));
$('page-current').addEventListener('click', () => memory.showPage(memory.state.page));
$('radix-dec').addEventListener('change', () => memory.setHexadecimal(false));
$('radix-hex').addEventListener('change', () => memory.setHexadecimal(true));
window.addEventListener('hashchange', loadFragment);

await loadExamples();
if (!loadFragment() && editor.text === '') {
  editor.text = '++++++++[>++++++++<-]>+.\n';
  setSwitches('-d');
}
await engine.ready;
setMode('idle');
showStatus('Ready.', 'idle');

// For the browser tests: the raw output bytes, which the text on the page
// may show decoded or escaped.
window.playground = { outputBytes: () => Array.from(output.bytes()), editor, memory };
