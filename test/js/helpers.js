'use strict';
// Shared helpers for the JavaScript tests.
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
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

// Everything below `root` as plain strings, for comparing what two
// extractions left: directories and files with their permission bits (files
// with size and SHA-256 of the contents), links with their targets. A missing
// root is an empty tree.
function treeOf(root) {
  const out = {};
  if (!fs.existsSync(root)) return out;
  const walk = (dir) => {
    for (const name of fs.readdirSync(dir).sort()) {
      const full = path.join(dir, name);
      const rel = path.relative(root, full);
      const st = fs.lstatSync(full);
      if (st.isSymbolicLink()) out[rel] = `link ${fs.readlinkSync(full)}`;
      else if (st.isDirectory()) { out[rel] = `dir ${st.mode & 0o7777}`; walk(full); }
      else out[rel] = `file ${st.mode & 0o7777} ${st.size} ${crypto.createHash('sha256').update(fs.readFileSync(full)).digest('hex')}`;
    }
  };
  walk(root);
  return out;
}

module.exports = { assertThrowsModuleError, fixturesDir, fixturePath, treeOf };
