'use strict';
// Scanners are made from a class each JavaScript environment keeps for
// itself: worker threads make and use theirs while the main thread uses its
// own, and a worker that goes away takes nothing of the main thread's with it.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { AhoCorasick } = require('../../../lib/index.js');

const root = path.resolve(__dirname, '../../..');

const WORKER_SOURCE = `
  const { parentPort, workerData } = require('node:worker_threads');
  const { AhoCorasick } = require(workerData.root);
  const m = AhoCorasick.withPatterns(['needle', 'ne']);
  const found = [];
  for (let round = 0; round < 50; round++) {
    const scanner = m.scanner();
    found.push([...scanner.write(Buffer.from('a nee')), ...scanner.write(Buffer.from('dle, ne')), ...scanner.end()]);
  }
  // One left open: the environment's teardown must cope with it.
  const open = m.scanner();
  open.write(Buffer.from('need'));
  parentPort.postMessage({ found, tested: m.scanner().test(Buffer.from('a needle')) });
`;

function runWorker() {
  return new Promise((resolve, reject) => {
    const worker = new Worker(WORKER_SOURCE, { eval: true, workerData: { root } });
    let message;
    worker.on('message', (m) => { message = m; });
    worker.on('error', reject);
    worker.on('exit', (code) => (code === 0 ? resolve(message) : reject(new Error(`worker exited ${code}`))));
  });
}

test('scanners in worker threads and the main thread, before and after the workers exit', async () => {
  const expected = [{ pattern: 0, start: 2, end: 8 }, { pattern: 1, start: 10, end: 12 }];
  const m = AhoCorasick.withPatterns(['needle', 'ne']);
  const before = m.scanner();
  assert.deepEqual(before.write(Buffer.from('a nee')), []);

  const results = await Promise.all(Array.from({ length: 4 }, runWorker));
  for (const result of results) {
    assert.equal(result.found.length, 50);
    for (const found of result.found) assert.deepEqual(found, expected);
    assert.equal(result.tested, true);
  }

  // The scanner made before the workers, and new ones, still work.
  assert.deepEqual([...before.write(Buffer.from('dle, ne')), ...before.end()], expected);
  const after = m.scanner();
  assert.deepEqual([...after.write(Buffer.from('a needle, ne')), ...after.end()], expected);
  assert.ok(Object.getPrototypeOf(after) === Object.getPrototypeOf(before));
});
