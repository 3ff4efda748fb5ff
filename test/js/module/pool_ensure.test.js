'use strict';
// zarvik/pool: a library can find out whether the pool exists and make it
// only if it does not; init keeps its once-only rule.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const root = path.resolve(__dirname, '../../..');

// Each scenario runs in a fresh process: the pool is process-wide.
function run(source) {
  const r = spawnSync(process.execPath, ['-e', source], { cwd: root, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

test('ensureInit creates the pool once; init after it throws as after init', () => {
  const out = run(`
    const zarvik = require('./lib/index.js');
    const pool = require('./lib/pool.js');
    const seen = [pool.isInitialized(), pool.ensureInit(2), pool.isInitialized(), pool.ensureInit(2)];
    try { zarvik.init(2); } catch (e) { seen.push(e.message, e.code); }
    try { pool.ensureInit('2'); } catch (e) { seen.push(e.code); }
    console.log(JSON.stringify(seen));`);
  assert.deepEqual(out, [false, true, true, false, 'zarvik is already initialized', 'GenericFailure', 'NumberExpected']);
});

test('after init, ensureInit leaves the pool alone; the export table is unchanged', () => {
  const out = run(`
    const zarvik = require('./lib/index.js');
    const pool = require('./lib/pool.js');
    zarvik.init(1);
    console.log(JSON.stringify([pool.isInitialized(), pool.ensureInit(0), Object.keys(zarvik), Object.getOwnPropertyNames(zarvik.init).filter((n) => !['length', 'name', 'arguments', 'caller', 'prototype'].includes(n))]));`);
  assert.deepEqual(out, [true, false, ['SignatureAlgorithmIdentifier', 'init', ...out[2].slice(2)], []]);
  assert.deepEqual(out[2].slice(2).sort(), ['AhoCorasick', 'Signer', 'Verifier', 'ZipReader']);
});
