'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const root = path.resolve(__dirname, '../../..');

function runWorker(source) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(source, { eval: true, workerData: { root } });
    let message;
    worker.on('message', (m) => { message = m; });
    worker.on('error', reject);
    worker.on('exit', (code) => (code === 0 ? resolve(message) : reject(new Error(`worker exited ${code}`))));
  });
}

const WORKER_SOURCE = `
  const { parentPort, workerData } = require('node:worker_threads');
  const zarvik = require(workerData.root);
  const m = zarvik.AhoCorasick.withPatterns(['needle']);
  parentPort.postMessage({ keys: Object.keys(zarvik), hit: m.isMatch('haystack with a needle'), miss: m.isMatch('none') });
`;

test('the module loads in worker threads, also while the main thread is loading it', async () => {
  // Start the workers first so that their registrations race the main thread's.
  const pending = Array.from({ length: 4 }, () => runWorker(WORKER_SOURCE));
  const zarvik = require(root);
  const results = await Promise.all(pending);
  for (const result of results) {
    assert.deepEqual(result.keys, Object.keys(zarvik));
    assert.equal(result.hit, true);
    assert.equal(result.miss, false);
  }
});
