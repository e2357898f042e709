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

// While debugging: whether a Continue is in flight, and the last state.
let continuing = false;
let debugState = null;

function setMode(next) {
  mode = next;
  // Run ends a session; Step and Continue on one that has ended start anew.
  const canStart = next === 'idle' || (next === 'debugging' && !continuing);
  $('run').disabled = !canStart;
  $('stop').disabled = !(next === 'running' || continuing);
  $('step').disabled = !canStart;
  $('continue').disabled = !canStart;
  $('end-debug').disabled = next !== 'debugging' || continuing;
  editor.setReadOnly(next !== 'idle');
  $('examples').disabled = next === 'running' || continuing;
  document.body.dataset.mode = continuing ? 'continuing' : next;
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
  if (mode === 'debugging') endDebugging();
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
    showStatus(`Stopped after ${seconds} s: the run was ended from the page, as an interrupt would end it; ` +
      'its machine went with it, and the memory view shows the state before.', 'stopped');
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
  else if (continuing) engine.post({ type: 'debug-pause' });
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

// Debugging: a stepping session of the debugger's core in the worker. The
// editor's breakpoints (byte positions) and the watches are handed to the
// session as they change; the core numbers each one.
let sessionSwitches = '';
const breakpointIds = new Map();  // position -> the session's id
let watches = [];                 // { kind, index, value, label, id }

const kEndingText = {
  'no-digits': 'a number literal without a digit',
  'too-large': 'a number literal with a value too large',
};

async function syncBreakpoints() {
  for (const [position, id] of breakpointIds) {
    if (!editor.breakpoints.has(position)) {
      await engine.request({ type: 'remove', id });
      breakpointIds.delete(position);
    }
  }
  for (const position of editor.breakpoints) {
    if (breakpointIds.has(position)) continue;
    const reply = await engine.request({ type: 'break-at', position });
    if (reply.id !== 0) breakpointIds.set(position, reply.id);
  }
}

function showBreakpoints() {
  const positions = [...editor.breakpoints].sort((a, b) => a - b);
  $('breakpoints').textContent = positions.length === 0 ? 'No breakpoints.' : `Breakpoints at ${positions.join(', ')}.`;
}

function watchLabel(watch) {
  if (watch.kind === 'page') return 'page register';
  if (watch.kind === 'pointer') return `pointer register becomes ${watch.value}`;
  return `cell ${watch.index >> 8}:${watch.index & 255}`;
}

function showWatches() {
  const list = $('watches');
  list.replaceChildren();
  for (const watch of watches) {
    const item = document.createElement('li');
    const state = debugState ?? memory.state;
    const now = watch.kind === 'page' ? state.page
      : watch.kind === 'pointer' ? state.pointer : state.memory[watch.index];
    item.textContent = `${watchLabel(watch)} = ${now} `;
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.textContent = 'remove';
    remove.addEventListener('click', async () => {
      if (continuing) return;
      if (watch.id !== 0 && mode === 'debugging') await engine.request({ type: 'remove', id: watch.id });
      watches = watches.filter((w) => w !== watch);
      showWatches();
    });
    item.append(remove);
    list.append(item);
  }
}

// "page", "pointer N", or a cell as "P:C" (page and cell) or its flat index.
function parseWatch(text) {
  const words = text.trim().toLowerCase().split(/\s+/);
  const number = (word, limit) => (/^\d+$/.test(word ?? '') && Number(word) < limit ? Number(word) : null);
  if (words[0] === 'page' && words.length === 1) return { kind: 'page' };
  if (words[0] === 'pointer' && words.length === 2 && number(words[1], 256) !== null) {
    return { kind: 'pointer', value: number(words[1], 256) };
  }
  const cell = words.length === 1 ? words[0].split(':') : [];
  if (cell.length === 2 && number(cell[0], 256) !== null && number(cell[1], 256) !== null) {
    return { kind: 'cell', index: number(cell[0], 256) * 256 + number(cell[1], 256) };
  }
  if (cell.length === 1 && number(cell[0], 65536) !== null) return { kind: 'cell', index: number(cell[0], 65536) };
  return null;
}

async function sendWatch(watch) {
  const message = watch.kind === 'page' ? { type: 'watch-page' }
    : watch.kind === 'pointer' ? { type: 'watch-pointer', value: watch.value }
      : { type: 'watch-cell', index: watch.index };
  const reply = await engine.request(message);
  watch.id = reply.id;
  return reply;
}

async function addWatch() {
  if (continuing) return;
  const watch = parseWatch($('watch-expression').value);
  if (watch === null) {
    showStatus('A watch is "page", "pointer N", or a cell as "page:cell" or its index 0 to 65535.', 'fatal');
    return;
  }
  watch.id = 0;
  if (mode === 'debugging') {
    const reply = await sendWatch(watch);
    if (reply.id === 0) {
      showStatus(`Watch refused: ${reply.error}.`, 'fatal');
      return;
    }
  }
  watches.push(watch);
  $('watch-expression').value = '';
  showWatches();
}

async function startDebugging() {
  sessionSwitches = switches();
  output.clear();
  breakpointIds.clear();
  const positions = [...editor.breakpoints];
  const state = await engine.request({
    type: 'debug-start',
    program: editor.bytes(),
    input: inputBytes(),
    switches: sessionSwitches,
    breakpoints: positions,
  }, (bytes) => output.append(bytes));
  positions.forEach((position, i) => {
    if (state.breakpointIds[i] !== 0) breakpointIds.set(position, state.breakpointIds[i]);
  });
  for (const watch of watches) await sendWatch(watch);
  debugState = null;
  setMode('debugging');
  showDebugState(state);
}

// Step in a page that is not debugging, or whose session has ended, starts
// a session, which stands before the first instruction; Continue starts one
// and goes on.
async function debugCommand(type) {
  if (mode === 'debugging' && debugState?.ending !== 'running') endDebugging();
  if (mode === 'idle') {
    await startDebugging();
    if (type === 'debug-step') return;
  }
  if (mode !== 'debugging' || continuing || debugState?.ending !== 'running') return;
  await syncBreakpoints();
  continuing = type === 'debug-continue';
  setMode('debugging');
  if (continuing) showStatus('Continuing…', 'running');
  const state = await engine.request({ type }, (bytes) => output.append(bytes),
    ({ stepsTaken, position }) => showStatus(`Continuing… ${stepsTaken} steps, at position ${position}.`, 'running'));
  continuing = false;
  showDebugState(state);
}

function describeStop(state) {
  const at = `position ${state.position}`;
  const steps = `${state.stepsTaken} steps`;
  switch (state.reason) {
    case 'started': return [`Debugging: stopped before the first instruction, at ${at}.`, 'paused'];
    case 'breakpoint': return [`Breakpoint at ${at} (${steps}).`, 'paused'];
    case 'watch': {
      const changes = state.hits.map((hit) => {
        const watch = watches.find((w) => w.id === hit.id);
        return `${watch ? watchLabel(watch) : `watch ${hit.id}`} changed from ${hit.oldValue} to ${hit.newValue}`;
      });
      return [`Watch: ${changes.join('; ')}, before ${at} (${steps}).`, 'paused'];
    }
    case 'paused': return [`Paused at ${at} (${steps}).`, 'paused'];
    default: return [`At ${at} (${steps}).`, 'paused'];
  }
}

function showDebugState(state) {
  const first = debugState === null;
  debugState = state;
  showMachine(state, !first);
  if (first || state.page !== memory.shownPage) memory.showPage(state.page);
  const text = editor.bytes();
  if (state.ending === 'running') {
    editor.setCurrent(state.position);
    const byte = String.fromCharCode(text[state.position - 1]);
    $('position').textContent = `Position ${state.position} of ${text.length}, byte "${byte}"; ` +
      `pointer ${state.pointer}, page ${state.page}; ${state.stepsTaken} steps.`;
    showStatus(...describeStop(state));
  } else if (state.ending === 'completed') {
    editor.setCurrent(0);
    output.finish();
    // As xbf does, the dump follows the program's output under -d.
    if (sessionSwitches.includes('-d')) {
      output.append(new TextEncoder().encode(sessionSwitches.includes('-h') ? state.dumpHex : state.dump));
      output.finish();
    }
    $('position').textContent = `Ended after ${state.stepsTaken} steps.`;
    showStatus(`Completed: exit status 0 after ${state.stepsTaken} steps.`, 'completed');
  } else {
    editor.setCurrent(state.position);
    output.finish();
    $('position').textContent = `Stopped at position ${state.position} after ${state.stepsTaken} steps.`;
    showStatus(`Fatal stop at position ${state.position}: ${kEndingText[state.ending]}. Exit status 3; ` +
      `standard error "\\r\\nAbnormal program termination\\r\\n".`, 'fatal');
  }
  setMode('debugging');
  showWatches();
}

function endDebugging() {
  if (mode !== 'debugging' || continuing) return;
  debugState = null;
  breakpointIds.clear();
  for (const watch of watches) watch.id = 0;
  editor.setCurrent(0);
  $('position').textContent = 'Not debugging.';
  setMode('idle');
  showStatus('Ready.', 'idle');
}

$('run').addEventListener('click', run);
$('step').addEventListener('click', () => debugCommand('debug-step'));
$('continue').addEventListener('click', () => debugCommand('debug-continue'));
$('end-debug').addEventListener('click', endDebugging);
$('watch-form').addEventListener('submit', (event) => {
  event.preventDefault();
  addWatch();
});
editor.onBreakpointsChanged = () => {
  if (mode === 'debugging' && !continuing) syncBreakpoints().then(showBreakpoints);
  else showBreakpoints();
};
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
showBreakpoints();
showStatus('Ready.', 'idle');

// For the browser tests: the raw output bytes, which the text on the page
// may show decoded or escaped.
window.playground = { outputBytes: () => Array.from(output.bytes()), editor, memory, debugState: () => debugState };
