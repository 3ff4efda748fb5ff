'use strict';
// The worker pool for libraries. An application calls init(threads) once; a
// library cannot know whether it has, and a second init throws. These two
// never throw for an existing pool and never replace it.
const { init, ZipReader } = require('./index.js');

const native = init[Symbol.for('zarvik.pool')];

// Whether the pool exists (made by init or ensureInit, in any environment of
// the process).
function isInitialized() {
  return native.exists();
}

// Creates the pool with `threads` threads (0: one per online processor)
// unless it exists. Returns true when this call created it.
function ensureInit(threads = 0) {
  return native.ensure(threads);
}

function checkCount(name, value, max) {
  if (value === undefined) return;
  if (typeof value !== 'number') throw new TypeError(`options.${name} must be a number`);
  if (!Number.isInteger(value) || value < 1 || value > max) {
    throw new RangeError(`options.${name} must be an integer from 1 to ${max}`);
  }
}

// The threads and memory every extraction in the process shares, worker
// threads included: `threads` extraction worker threads (decoding ahead and
// writing files), and background calls and entry-stream steps at once, `memoryBytes` of decoded buffers and decoder
// states in all. Applies
// to what starts afterwards; either may be left out. Returns both as they
// now stand.
function configureExtraction(options) {
  if (options === null || typeof options !== 'object') throw new TypeError('options must be an object');
  const { threads, memoryBytes } = options;
  checkCount('threads', threads, 0xFFFF);
  checkCount('memoryBytes', memoryBytes, Number.MAX_SAFE_INTEGER);
  const [threadsNow, memoryBytesNow] = ZipReader.configureExtraction(threads, memoryBytes);
  return { threads: threadsNow, memoryBytes: memoryBytesNow };
}

module.exports = { isInitialized, ensureInit, configureExtraction };
