'use strict';
// Shared helpers for the JavaScript tests.
const assert = require('node:assert/strict');
const path = require('node:path');

// Files the tests read live in test/fixtures (origins and licences in its README).
const fixturesDir = path.resolve(__dirname, '..', 'fixtures');
const fixturePath = (...parts) => path.join(fixturesDir, ...parts);

// Asserts that fn throws an Error with exactly this message and code
// (code === undefined asserts that the error has no own `code`).
function assertThrowsModuleError(fn, message, code) {
  let thrown;
  try {
    fn();
  } catch (error) {
    thrown = error;
  }
  assert.ok(thrown instanceof Error, `expected an Error to be thrown, got ${thrown}`);
  if (message instanceof RegExp) assert.match(thrown.message, message);
  else assert.equal(thrown.message, message);
  if (code === undefined) assert.equal(Object.hasOwn(thrown, 'code'), false, 'error must carry no code');
  else assert.equal(thrown.code, code);
  return thrown;
}

module.exports = { assertThrowsModuleError, fixturesDir, fixturePath };
