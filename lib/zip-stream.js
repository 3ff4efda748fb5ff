'use strict';
// One entry of an archive as a Readable, and the archive's entries as an
// async iterable whose entries open such streams on demand. The native side
// opens the archive once, off the JavaScript thread, and decodes an entry
// one chunk per _read: a consumer that stops reading stops the decoder.
// Bytes, texts and error properties are those of readEntry and listEntries.
const { Readable, addAbortSignal } = require('node:stream');
const { ZipReader } = require('./index.js');

class AbortError extends Error {
  constructor(signal) {
    super('The operation was aborted', signal && signal.reason !== undefined ? { cause: signal.reason } : undefined);
    this.name = 'AbortError';
    this.code = 'ABORT_ERR';
  }
}

function checkOptions(options) {
  if (options === undefined) return {};
  if (options === null || typeof options !== 'object') throw new TypeError('options must be an object');
  const { signal } = options;
  if (signal !== undefined && !(signal instanceof AbortSignal)) throw new TypeError('options.signal must be an AbortSignal');
  return { signal };
}

// A throw from a consumer's handler, run inside a native callback, is
// re-raised on its own tick, as it would be from any other stream.
function rethrowLater(error) {
  process.nextTick(() => { throw error; });
}

class EntryStream extends Readable {
  // `target` is a source (Buffer or path) or an opened archive's handle;
  // `which` a name, or an index into that archive.
  constructor(target, which, options) {
    // A wrong options value is refused by the native call, in readEntry's words.
    const { signal } = options !== null && typeof options === 'object' ? checkOptions(options) : {};
    super({ highWaterMark: 4 * 1024 * 1024 });
    this._control = ZipReader.streamEntry(target, which, options, (error, chunk) => {
      if (this.destroyed) return;
      try {
        if (error) this.destroy(error);
        else this.push(chunk);
      } catch (thrown) {
        rethrowLater(thrown);
      }
    });
    if (signal) {
      if (signal.aborted) this.destroy(new AbortError(signal));
      else addAbortSignal(signal, this);
    }
  }

  _read() {
    ZipReader.streamEntryRequest(this._control);
  }

  _destroy(error, callback) {
    ZipReader.streamEntryStop(this._control);
    callback(error);
  }
}

// A Readable of the entry's decoded bytes; it errors, instead of ending,
// when the data fails its CRC-32 or passes maxSize.
function openEntry(source, name, options) {
  return new EntryStream(source, name, options);
}

function openArchive(source, signal) {
  return new Promise((resolve, reject) => {
    if (signal && signal.aborted) return reject(new AbortError(signal));
    let control;
    const onAbort = () => {
      ZipReader.streamEntryStop(control);
      reject(new AbortError(signal));
    };
    control = ZipReader.openStreamArchive(source, (error, opened) => {
      if (signal) signal.removeEventListener('abort', onAbort);
      if (error) reject(error);
      else resolve(opened);
    });
    if (signal) signal.addEventListener('abort', onAbort, { once: true });
  });
}

// The entries in directory order, each as listEntries gives it plus a
// stream() method (not enumerable) that opens openEntry's stream of it.
// Streams hold the archive until they close, and may outlive the iteration.
async function* entries(source, options) {
  const { signal } = checkOptions(options);
  const [archive, listing] = await openArchive(source, signal);
  for (let index = 0; index < listing.length; index++) {
    if (signal && signal.aborted) throw new AbortError(signal);
    const entry = listing[index];
    Object.defineProperty(entry, 'stream', {
      value: (streamOptions) => new EntryStream(archive, index, streamOptions),
      writable: true,
      configurable: true,
      enumerable: false,
    });
    yield entry;
  }
}

module.exports = { openEntry, entries };
