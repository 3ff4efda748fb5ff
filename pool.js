'use strict';
// The worker pool for libraries. An application calls init(threads) once; a
// library cannot know whether it has, and a second init throws. These two
// never throw for an existing pool and never replace it.
const { init } = require('./index.js');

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

module.exports = { isInitialized, ensureInit };
