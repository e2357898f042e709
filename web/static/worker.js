// The engine's thread: the core compiled to WebAssembly runs here, so that a
// long or endless run never holds up the page. A run is one synchronous call
// into the core; the page stops it by ending this worker and starting a new
// one. Output is handed on in batches while the run goes on.
importScripts('xbf-core.js');

// A byte goes to the page at once, unless a program writes so fast that
// messages alone would swamp the page: within each window only so many
// messages go out, and bytes beyond them wait for the next message, which
// carries everything pending. The end of a run sends the rest.
const kBatchBytes = 64 * 1024;
const kWindowMilliseconds = 50;
const kMessagesPerWindow = 64;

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

core.then((module) => {
  onmessage = ({ data }) => {
    if (data.type === 'run') run(module, data);
  };
  postMessage({ type: 'ready' });
});
