// The engine's thread: the core compiled to WebAssembly runs here, so that a
// long or endless run never holds up the page. A run is one synchronous call
// into the core; the page stops it by ending this worker and starting a new
// one. A debugging session runs in slices instead, taking the page's
// messages in between, so that a pause keeps its state. Output is handed on
// in batches while either goes on.
importScripts('xbf-core.js');

// A byte goes to the page at once, unless a program writes so fast that
// messages alone would swamp the page: within each window only so many
// messages go out, and bytes beyond them wait for the next message, which
// carries everything pending. The end of a run sends the rest.
const kBatchBytes = 64 * 1024;
const kWindowMilliseconds = 50;
const kMessagesPerWindow = 256;

let pending = new Uint8Array(kBatchBytes);
let pendingLength = 0;
let windowStart = 0;
let sentInWindow = 0;

function sendOutput() {
  if (pendingLength === 0) return;
  const bytes = pending.slice(0, pendingLength);
  pendingLength = 0;
  postMessage({ type: 'output', bytes }, [bytes.buffer]);
}

// Called by the module's stdout device for every byte the program writes.
function takeByte(byte) {
  if (byte === null || byte === undefined) return;
  pending[pendingLength++] = byte;
  if (pendingLength === kBatchBytes) {
    sendOutput();
    return;
  }
  const now = performance.now();
  if (now - windowStart > kWindowMilliseconds) {
    windowStart = now;
    sentInWindow = 0;
  }
  if (sentInWindow < kMessagesPerWindow) {
    ++sentInWindow;
    sendOutput();
  }
}

const core = createXbfCore({ stdout: takeByte, stderr: () => {}, stdin: () => null });

function withBytes(module, bytes, use) {
  const address = module._malloc(Math.max(bytes.length, 1));
  module.HEAPU8.set(bytes, address);
  try {
    return use(address);
  } finally {
    module._free(address);
  }
}

function machineState(module) {
  const memory = module.HEAPU8.slice(module._xbf_memory(), module._xbf_memory() + 65536);
  return {
    memory,
    pointer: module._xbf_pointer(),
    page: module._xbf_page(),
    dump: module.UTF8ToString(module._xbf_dump(0)),
    dumpHex: module.UTF8ToString(module._xbf_dump(1)),
  };
}

function run(module, { program, input, switches }) {
  module.FS.writeFile('/program.xbf', program);
  const started = performance.now();
  const status = withBytes(module, input, (inputAddress) =>
    module.ccall('xbf_run', 'number', ['string', 'number', 'number'], [switches, inputAddress, input.length]));
  const milliseconds = performance.now() - started;
  sendOutput();
  const state = machineState(module);
  const stderr = status === 0 ? '' : module.UTF8ToString(module._xbf_fatal_message());
  postMessage({ type: 'finished', status, stderr, milliseconds, ...state }, [state.memory.buffer]);
}

// The stepping session's state after a call, for the page.
function debugState(module, extra = {}) {
  const memoryAt = module._xbf_debug_memory();
  const memory = module.HEAPU8.slice(memoryAt, memoryAt + 65536);
  const hits = [];
  for (let i = 0; i < module._xbf_debug_hit_count(); ++i) {
    const [id, oldValue, newValue] = [0, 1, 2].map((field) => module._xbf_debug_hit(i, field));
    hits.push({ id, oldValue, newValue });
  }
  const state = {
    type: 'debug-state',
    position: module._xbf_debug_position(),
    ending: kEndings[module._xbf_debug_ending()],
    stepsTaken: module._xbf_debug_steps_taken(),
    breakpoint: module._xbf_debug_last_breakpoint(),
    hits,
    memory,
    pointer: module._xbf_debug_pointer(),
    page: module._xbf_debug_page(),
    dump: module.UTF8ToString(module._xbf_debug_dump(0)),
    dumpHex: module.UTF8ToString(module._xbf_debug_dump(1)),
    ...extra,
  };
  sendOutput();
  postMessage(state, [memory.buffer]);
}

const kEndings = ['running', 'completed', 'no-digits', 'too-large'];
const kReasons = ['steps-done', 'breakpoint', 'watch', 'left-range', 'interrupted', 'ended', 'not-running'];
const kSliceMilliseconds = 30;

let pauseAsked = false;

// Continues in slices of about kSliceMilliseconds, yielding between them so
// that a pause from the page gets in.
async function continueRun(module) {
  pauseAsked = false;
  let slice = 100000;
  for (;;) {
    const started = performance.now();
    const reason = kReasons[module._xbf_debug_continue(slice)];
    if (reason !== 'steps-done') return debugState(module, { reason });
    const spent = performance.now() - started;
    slice = Math.max(1000, Math.min(1e8, Math.round(slice * kSliceMilliseconds / Math.max(spent, 1))));
    sendOutput();
    const [stepsTaken, position] = [module._xbf_debug_steps_taken(), module._xbf_debug_position()];
    postMessage({ type: 'progress', stepsTaken, position });
    await new Promise((resume) => setTimeout(resume, 0));
    if (pauseAsked) return debugState(module, { reason: 'paused' });
  }
}

function debugStart(module, { program, input, switches, breakpoints }) {
  const bits = ['-w', '-s', '-d', '-h'].reduce((sum, name, bit) => sum | (switches.includes(name) ? 1 << bit : 0), 0);
  module.FS.writeFile('/program.xbf', program);
  if (!withBytes(module, input, (inputAt) => module._xbf_debug_start(inputAt, input.length, bits))) {
    postMessage({ type: 'error', message: 'the program could not be loaded' });
    return;
  }
  const ids = breakpoints.map((position) => module._xbf_debug_break_at(position));
  debugState(module, { reason: 'started', breakpointIds: ids });
}

function added(module, id) {
  postMessage({ type: 'added', id, error: id === 0 ? module.UTF8ToString(module._xbf_debug_error()) : '' });
}

core.then((module) => {
  onmessage = ({ data }) => {
    switch (data.type) {
      case 'run': return run(module, data);
      case 'debug-start': return debugStart(module, data);
      case 'debug-step': return debugState(module, { reason: kReasons[module._xbf_debug_step()] });
      case 'debug-continue': return continueRun(module);
      case 'debug-pause': pauseAsked = true; return;
      case 'break-at': return added(module, module._xbf_debug_break_at(data.position));
      case 'watch-cell': return added(module, module._xbf_debug_watch_cell(data.index));
      case 'watch-page': return added(module, module._xbf_debug_watch_page());
      case 'watch-pointer': return added(module, module._xbf_debug_watch_pointer(data.value));
      case 'remove': return postMessage({ type: 'removed', ok: module._xbf_debug_remove(data.id) === 1 });
    }
  };
  postMessage({ type: 'ready' });
});
