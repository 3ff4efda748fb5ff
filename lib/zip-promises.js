'use strict';
// ZipReader with extraction, listing and reading off the JavaScript thread:
// viaBuffer, viaFile, listEntries and readEntry return promises. The archive
// work runs on the process's extraction threads (configureExtraction's
// `threads`, shared with the entry streams); only the settlement and
// the batched entry reports come back to the JavaScript thread. Results,
// texts and safety are those of the synchronous forms.
const native = require('./index.js');

/** What a stopped call rejects with: `code` "ABORT_ERR"; `entry` names the entry an extraction stopped in. */
class AbortError extends Error {
  constructor(signal, entry) {
    super('The operation was aborted', signal && signal.reason !== undefined ? { cause: signal.reason } : undefined);
    this.name = 'AbortError';
    this.code = 'ABORT_ERR';
    if (entry !== undefined) this.entry = entry;
  }
}

// Extractions into one folder, however spelt, or into folders one inside the
// other, run one after another in the order they were asked for, across the
// whole process (worker threads included): the native side takes a place in
// its line at the call and waits there on its own thread.

// The extraction's own keys are read and checked by the native side, as the
// synchronous forms read them; they go to it in a plain object of their own.
function checkOptions(options) {
  if (options === undefined) return {};
  if (options === null || typeof options !== 'object') throw new TypeError('options must be an object');
  const { signal, onEntry, maxEntries, maxEntryBytes, maxTotalBytes, exactSizes, symlinks, stripComponents, filter } = options;
  if (signal !== undefined && !(signal instanceof AbortSignal)) throw new TypeError('options.signal must be an AbortSignal');
  if (onEntry !== undefined && typeof onEntry !== 'function') throw new TypeError('options.onEntry must be a function');
  return { signal, onEntry, limits: { maxEntries, maxEntryBytes, maxTotalBytes, exactSizes, symlinks, stripComponents, filter } };
}

function extractInBackground(reader, source, fromFile, options) {
  let signal;
  let onEntry;
  let limits;
  try {
    ({ signal, onEntry, limits } = checkOptions(options));
  } catch (error) {
    return Promise.reject(error);
  }
  return new Promise((resolve, reject) => {
    if (signal && signal.aborted) return reject(new AbortError(signal));
    // Shared with the native side: byte 0 is the stop flag it looks at
    // before every entry and every chunk; word 1 is 0 while the call waits
    // for its turn, 1 once it started and 2 once given up, moved from 0 by
    // one compare-and-swap on either side.
    const control = new Int32Array(2);
    const stop = Buffer.from(control.buffer);
    let settled = false;
    let id;
    const onAbort = () => {
      // Given up while waiting (for a thread or for its destination):
      // rejected at once, and its place passes without work. Once started,
      // the call settles only when the native side has stopped writing.
      if (Atomics.compareExchange(control, 1, 0, 2) === 0) {
        settled = true;
        reject(new AbortError(signal));
      }
      stop[0] = 1;
      // A call still waiting for a thread is also taken off that queue.
      if (id !== undefined && native.ZipReader.cancelInBackground(id) && !settled) {
        settled = true;
        reject(new AbortError(signal));
      }
    };
    let entryError;
    // A batch of reports: the names, each entry's kind index (0x80 when
    // skipped), its size and bytesWritten, and the kinds' names.
    const onEntries = onEntry && (([names, codes, numbers, kinds]) => {
      if (entryError !== undefined) return;
      try {
        for (let i = 0; i < names.length; i++) {
          const entry = { name: names[i], kind: kinds[codes[i] & 0x7f], size: numbers[2 * i], bytesWritten: numbers[2 * i + 1] };
          if (codes[i] & 0x80) entry.skipped = true;
          onEntry(entry);
        }
      } catch (error) {
        // A throwing onEntry stops the extraction and is what it rejects with.
        entryError = error;
        stop[0] = 1;
      }
    });
    if (signal) signal.addEventListener('abort', onAbort, { once: true });
    // `aborted` is false, true (stopped between entries) or the name of the
    // entry the extraction stopped in. A failure comes alone, and may be any
    // value a filter threw, `undefined` included.
    const done = (...outcome) => {
      const [error, aborted] = outcome;
      if (signal) signal.removeEventListener('abort', onAbort);
      if (settled) return;
      if (entryError !== undefined) reject(entryError);
      else if (outcome.length === 1) reject(error);
      else if (aborted) reject(new AbortError(signal, typeof aborted === 'string' ? aborted : undefined));
      else resolve();
    };
    try {
      id = native.ZipReader.extractInBackground(reader, source, fromFile, stop, onEntries || null, done, limits);
    } catch (error) {
      if (signal) signal.removeEventListener('abort', onAbort);
      reject(error);
    }
  });
}

// The listing and the read: `signal` stops them at the next chunk; they
// settle once the native side has stopped reading the source.
function inBackground(signal, start, entry) {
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
      else if (value === null) reject(new AbortError(signal, entry));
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
    return inBackground(signal, (stop, done) => native.ZipReader.listEntriesInBackground(source, options, stop, done));
  }

  static readEntry(source, name, options) {
    let signal;
    try {
      signal = signalOf(options);
    } catch (error) {
      return Promise.reject(error);
    }
    return inBackground(signal, (stop, done) => native.ZipReader.readEntryInBackground(source, name, options, stop, done), name);
  }
}

module.exports = { ZipReader, AbortError };
