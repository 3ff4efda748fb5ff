'use strict';
// The same classes as the main entry, with sign and verify methods that
// return promises instead of taking a callback. Built on the callback
// methods; errors keep their `message` and `code`.
const native = require('./index.js');

// The promise forms need the worker pool; when the application has not
// made one, the first call makes the default one (a thread per processor).
let poolChecked = false;
function ensureDefaultPool() {
  if (poolChecked) return;
  native.init[Symbol.for('zarvik.pool')].ensure(0);
  poolChecked = true;
}

function settle(method, self, args) {
  return new Promise((resolve, reject) => {
    ensureDefaultPool();
    method.call(self, ...args, (error, value) => (error ? reject(error) : resolve(value)));
  });
}

class Signer extends native.Signer {
  signRaw(message) {
    return settle(super.signRaw, this, [message]);
  }
  signParts(parts) {
    return settle(super.signParts, this, [parts]);
  }
}

class Verifier extends native.Verifier {
  verifyRaw(signature, message) {
    return settle(super.verifyRaw, this, [signature, message]);
  }
  verifyParts(signature, parts) {
    return settle(super.verifyParts, this, [signature, parts]);
  }
}

// ---- ZIP extraction, listing and reading off the JavaScript thread --------
//
// The archive work runs on a native thread of its own per call; only the
// settlement and the batched entry reports come back to the JavaScript thread.
// Results, texts and safety are those of the synchronous forms.
const nodePath = require('node:path');

class AbortError extends Error {
  constructor(signal) {
    super('The operation was aborted', signal && signal.reason !== undefined ? { cause: signal.reason } : undefined);
    this.name = 'AbortError';
    this.code = 'ABORT_ERR';
  }
}

const destinationOf = new WeakMap();
// Extractions into the same destination (as resolved when each one starts)
// run one after another in this thread, in the order they were asked for.
const destinationQueues = new Map();

// An abort while a call waits for its turn rejects it at once; its turn then
// passes without work, so the calls behind it keep their order. Once started,
// a call settles only when the native side has stopped writing.
function inDestinationOrder(key, start, signal) {
  let started = false;
  const previous = destinationQueues.get(key) || Promise.resolve();
  const run = previous.then(() => {
    started = true;
    return start();
  });
  const tail = run.then(() => {}, () => {});
  destinationQueues.set(key, tail);
  tail.then(() => {
    if (destinationQueues.get(key) === tail) destinationQueues.delete(key);
  });
  if (!signal) return run;
  return new Promise((resolve, reject) => {
    const onAbort = () => {
      if (!started) reject(new AbortError(signal));
    };
    signal.addEventListener('abort', onAbort, { once: true });
    run.then(resolve, reject).finally(() => signal.removeEventListener('abort', onAbort));
  });
}

function checkOptions(options) {
  if (options === undefined) return {};
  if (options === null || typeof options !== 'object') throw new TypeError('options must be an object');
  const { signal, onEntry } = options;
  if (signal !== undefined && !(signal instanceof AbortSignal)) throw new TypeError('options.signal must be an AbortSignal');
  if (onEntry !== undefined && typeof onEntry !== 'function') throw new TypeError('options.onEntry must be a function');
  return { signal, onEntry };
}

function extractInBackground(reader, source, fromFile, options) {
  let signal;
  let onEntry;
  try {
    ({ signal, onEntry } = checkOptions(options));
  } catch (error) {
    return Promise.reject(error);
  }
  const destination = destinationOf.get(reader);
  const key = destination === undefined ? reader : nodePath.resolve(destination);
  return inDestinationOrder(key, () => new Promise((resolve, reject) => {
    if (signal && signal.aborted) return reject(new AbortError(signal));
    // One byte the native side looks at before every entry and every chunk.
    const stop = Buffer.alloc(1);
    let id;
    // A call still waiting for a thread is taken off the queue and rejects
    // at once; one running stops at its next entry or chunk.
    const onAbort = () => {
      stop[0] = 1;
      if (id !== undefined && native.ZipReader.cancelInBackground(id)) reject(new AbortError(signal));
    };
    let entryError;
    const onEntries = onEntry && ((flat) => {
      if (entryError !== undefined) return;
      try {
        for (let i = 0; i < flat.length; i += 3) onEntry({ name: flat[i], kind: flat[i + 1], size: flat[i + 2] });
      } catch (error) {
        // A throwing onEntry stops the extraction and is what it rejects with.
        entryError = error;
        stop[0] = 1;
      }
    });
    if (signal) signal.addEventListener('abort', onAbort, { once: true });
    const done = (error, aborted) => {
      if (signal) signal.removeEventListener('abort', onAbort);
      if (entryError !== undefined) reject(entryError);
      else if (error) reject(error);
      else if (aborted) reject(new AbortError(signal));
      else resolve();
    };
    try {
      id = native.ZipReader.extractInBackground(reader, source, fromFile, stop, onEntries || null, done);
    } catch (error) {
      if (signal) signal.removeEventListener('abort', onAbort);
      reject(error);
    }
  }), signal);
}

// The listing and the read: `signal` stops them at the next chunk; they
// settle once the native side has stopped reading the source.
function inBackground(signal, start) {
  return new Promise((resolve, reject) => {
    if (signal && signal.aborted) return reject(new AbortError(signal));
    const stop = Buffer.alloc(1);
    let id;
    const onAbort = () => {
      stop[0] = 1;
      if (id !== undefined && native.ZipReader.cancelInBackground(id)) reject(new AbortError(signal));
    };
    if (signal) signal.addEventListener('abort', onAbort, { once: true });
    const done = (error, value) => {
      if (signal) signal.removeEventListener('abort', onAbort);
      if (error) reject(error);
      else if (value === null) reject(new AbortError(signal));
      else resolve(value);
    };
    try {
      id = start(stop, done);
    } catch (error) {
      if (signal) signal.removeEventListener('abort', onAbort);
      reject(error);
    }
  });
}

function signalOf(options) {
  if (options === undefined || options === null || typeof options !== 'object') return undefined;
  const { signal } = options;
  if (signal !== undefined && !(signal instanceof AbortSignal)) throw new TypeError('options.signal must be an AbortSignal');
  return signal;
}

class ZipReader extends native.ZipReader {
  static withDestinationPath(destination) {
    const reader = super.withDestinationPath(destination);
    destinationOf.set(reader, destination);
    return reader;
  }

  /** Extracts the archive held in `buffer`; the Buffer must not change until the promise settles. */
  viaBuffer(buffer, options) {
    return extractInBackground(this, buffer, false, options);
  }

  viaFile(path, options) {
    return extractInBackground(this, path, true, options);
  }

  static listEntries(source, options) {
    let signal;
    try {
      if (options !== undefined && (options === null || typeof options !== 'object')) throw new TypeError('options must be an object');
      signal = signalOf(options);
    } catch (error) {
      return Promise.reject(error);
    }
    return inBackground(signal, (stop, done) => native.ZipReader.listEntriesInBackground(source, stop, done));
  }

  static readEntry(source, name, options) {
    let signal;
    try {
      signal = signalOf(options);
    } catch (error) {
      return Promise.reject(error);
    }
    return inBackground(signal, (stop, done) => native.ZipReader.readEntryInBackground(source, name, options, stop, done));
  }
}

module.exports = {
  SignatureAlgorithmIdentifier: native.SignatureAlgorithmIdentifier,
  init: native.init,
  ZipReader,
  AhoCorasick: native.AhoCorasick,
  Signer,
  Verifier,
};
