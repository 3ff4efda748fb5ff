'use strict';
// The hostile archives and the races against other writers in the
// destination (hostile.test.js, non_blocking.test.js), run again with the
// writer threads on for every archive, small ones included: none of them
// may find a window that the one writer does not open.
const zarvik = require('zarvik');

const hooks = zarvik.init[Symbol.for('zarvik.testHooks')];
if (hooks) hooks.setParallelWriters('always');
require('./hostile.test.js');
require('./non_blocking.test.js');
