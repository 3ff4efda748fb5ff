'use strict';
// Worker threads terminated in the middle of an asynchronous call: the
// worker's Buffers are freed with its environment whatever references the
// call holds, so a job that went on reading them would read freed memory.
// Every promise form (Buffer and path sources) and the signature calls over
// large borrowed Buffers are cut off at several moments; the process must
// survive, keep allocating and exit 0. It runs in a child process
// (terminate_child.js), so a crash is a failed test and not a dead runner.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

test('workers terminated at any moment of a promise call or a signature call leave the process running', (t) => {
  // Under the sanitizers the runtime (LD_PRELOAD) and its options reach the child through the environment.
  const r = spawnSync(process.execPath, [path.join(__dirname, 'terminate_child.js')],
    { encoding: 'utf8', timeout: 300000, maxBuffer: 1 << 24 });
  assert.equal(r.signal, null, `the child died of ${r.signal}: ${r.stderr}`);
  assert.equal(r.status, 0, r.stderr);
  const report = JSON.parse(r.stdout.trim().split('\n').pop());
  assert.deepEqual({ ok: report.ok, workers: report.workers }, { ok: true, workers: 55 });
  t.diagnostic(`slowest terminate(): ${report.slowestTerminate} ms`);
});
