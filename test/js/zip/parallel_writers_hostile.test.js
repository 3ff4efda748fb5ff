'use strict';
// The hostile archives and the races against other writers in the
// destination (hostile.test.js, non_blocking.test.js), run again with the
// writer threads on for every archive, small ones included: none of them
// may find a window that the one writer does not open.
const test = require('node:test');
const assert = require('node:assert/strict');
const zarvik = require('zarvik');

const hooks = zarvik.init[Symbol.for('zarvik.testHooks')];
const before = hooks ? hooks.filesWrittenByThreads() : 0;
if (hooks) hooks.setParallelWriters('always');
require('./hostile.test.js');
require('./non_blocking.test.js');

// Registered last, so it runs after every test above.
test('the writer threads wrote files in the tests above', { skip: !hooks && 'needs a test build' }, () => {
  assert.ok(hooks.filesWrittenByThreads() > before, 'no file was written by the threads');
});
