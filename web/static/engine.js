// The page's side of the engine worker: starts it, hands it runs, and stops
// a run by ending the worker and starting a fresh one, which is the one way
// to interrupt a call into WebAssembly that may never return.

export class Engine {
  constructor(url) {
    this.url = url;
    this.pending = null;
    this.start();
  }

  start() {
    this.worker = new Worker(this.url);
    this.ready = new Promise((resolve, reject) => {
      this.worker.onmessage = ({ data }) => {
        if (data.type === 'ready') {
          this.worker.onmessage = ({ data }) => this.received(data);
          resolve();
        }
      };
      this.worker.onerror = (event) => reject(new Error(event.message || 'the engine failed to start'));
    });
  }

  received(data) {
    const pending = this.pending;
    if (pending === null) return;
    if (data.type === 'output') {
      pending.onOutput(data.bytes);
    } else if (data.type === 'progress') {
      pending.onProgress(data);
    } else {
      this.pending = null;
      if (data.type === 'error') pending.reject(new Error(data.message));
      else pending.resolve(data);
    }
  }

  // Sends a request and resolves with the worker's answer; output and
  // progress messages that arrive before it go to onOutput and onProgress.
  async request(message, onOutput = () => {}, onProgress = () => {}) {
    await this.ready;
    if (this.pending !== null) throw new Error('the engine is busy');
    return new Promise((resolve, reject) => {
      this.pending = { resolve, reject, onOutput, onProgress };
      this.worker.postMessage(message);
    });
  }

  // A message that needs no answer, such as a pause for a request in flight.
  post(message) { this.worker.postMessage(message); }

  get busy() { return this.pending !== null; }

  // Ends whatever the worker is doing; the request in flight resolves as
  // stopped, and a fresh worker takes over.
  stop() {
    this.worker.terminate();
    const pending = this.pending;
    this.pending = null;
    this.start();
    pending?.resolve({ type: 'stopped' });
  }
}
