'use strict';
// init and the worker pool are process-wide, so each case runs in a child
// process of its own.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '../../..');

// Runs `body` in a fresh Node with `z` (the module) and an Ed25519 signer,
// verifier and message in scope; returns the child's exit status and output.
function child(body, { env = {}, shell } = {}) {
  const prelude = `
    'use strict';
    const z = require(${JSON.stringify(root)});
    const crypto = require('node:crypto');
    const fs = require('node:fs');
    const threads = () => fs.readdirSync('/proc/self/task').length;
    const { privateKey, publicKey } = crypto.generateKeyPairSync('ed25519');
    const signer = z.Signer.fromPkcs8Der('Eddsa', privateKey.export({ format: 'der', type: 'pkcs8' }));
    const verifier = z.Verifier.fromSpkiDer('Eddsa', publicKey.export({ format: 'der', type: 'spki' }));
    const message = Buffer.from('the message');
    const out = (...values) => console.log(JSON.stringify(values));
  `;
  // A file, not -e: code given to -e does not honour 'use strict'.
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'zarvik-pool-')), 'child.js');
  fs.writeFileSync(file, prelude + body);
  const argv = shell
    ? ['bash', ['-c', `${shell}; exec "$0" "$1"`, process.execPath, file]]
    : [process.execPath, [file]];
  const r = spawnSync(argv[0], argv[1], { encoding: 'utf8', env: { ...process.env, ZARVIK_THREADS: '', ...env }, timeout: 180_000 });
  fs.rmSync(path.dirname(file), { recursive: true, force: true });
  const lines = r.stdout.trim().split('\n').filter(Boolean).map((line) => JSON.parse(line));
  return { status: r.status, signal: r.signal, lines, stderr: r.stderr };
}

test('asynchronous calls before init throw, say what to call, and never call back', () => {
  const r = child(`
    for (const call of [
      () => signer.signRaw(message, () => out('called')),
      () => signer.signParts([message], () => out('called')),
      () => verifier.verifyRaw(Buffer.alloc(64), message, () => out('called')),
      () => verifier.verifyParts(Buffer.alloc(64), [], () => out('called')),
    ]) {
      try { call(); out('no throw'); } catch (e) {
        out(e.message, e.code, e.hint.includes('init(threads)') && e.hint.includes('ensureInit()') && e.hint.includes('zarvik/pool'));
      }
    }
  `);
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(r.lines, Array(4).fill(['zarvik is not initialized', 'GenericFailure', true]));
});

test('init starts the pool once; a second init builds, discards and throws', () => {
  const r = child(`
    const before = threads();
    z.init(3);
    out(threads() - before);
    try { z.init(2); } catch (e) { out(e.message, e.code); }
    try { z.init('2'); } catch (e) { out(e.code); }
    signer.signRaw(message, (error, signature) => out(error, signature.length));
  `);
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(r.lines, [[3], ['zarvik is already initialized', 'GenericFailure'], ['NumberExpected'], [null, 64]]);
});

test('init(0) takes ZARVIK_THREADS, else one thread per online processor', () => {
  const counted = (env) => child('const before = threads(); z.init(0); out(threads() - before);', { env }).lines[0][0];
  assert.equal(counted({ ZARVIK_THREADS: '5' }), 5);
  assert.equal(counted({}), os.cpus().length);
  assert.equal(counted({ ZARVIK_THREADS: 'lots' }), os.cpus().length);
});

// The sanitizers' shadow memory needs far more address space than the limit leaves.
const underAsan = (process.env.LD_PRELOAD ?? '').includes('asan');

test('a pool that cannot start reports the OS error, leaves the cell empty, and init may be retried', { skip: underAsan }, () => {
  // 65,535 threads of 2 MiB stacks cannot fit in 24 GiB of address space.
  const r = child(`
    try { z.init(-1); out('started'); } catch (e) { out(e.code, /^.+ \\(os error \\d+\\)$/.test(e.message)); }
    try { signer.signRaw(message, () => {}); } catch (e) { out(e.message); }
    z.init(2);
    signer.signRaw(message, (error, signature) => out(error, signature.length));
  `, { shell: 'ulimit -v 25165824' });
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(r.lines, [['GenericFailure', true], ['zarvik is not initialized'], [null, 64]]);
});

test('callbacks: two arguments on success, this undefined, non-functions refused before queueing', () => {
  const r = child(`
    z.init(2);
    signer.signRaw(message, function (...args) {
      out(args.length, args[0], Buffer.isBuffer(args[1]), this === undefined);
      const signature = args[1];
      verifier.verifyRaw(signature, message, function (...v) { out(v.length, v[0], v[1], this === undefined); });
      verifier.verifyParts(signature, [message], (...v) => out(v.length, v[0], v[1]));
    });
    for (const bad of [undefined, 1, {}, 'f']) {
      try { signer.signRaw(message, bad); } catch (e) { out(e.code, e.message); }
    }
  `);
  assert.equal(r.status, 0, r.stderr);
  const refused = ['FunctionExpected', 'Failed to create threadsafe function'];
  assert.deepEqual(r.lines.slice(0, 4), [refused, refused, refused, refused]);
  assert.deepEqual(r.lines[4], [2, null, true, true]);
  assert.deepEqual(r.lines.slice(5).sort(), [[2, null, false], [2, null, true, true]]);
});

test('a pending verification keeps the process alive until its callback has run', () => {
  const r = child(`
    z.init(1);
    signer.signRaw(message, (e, signature) => {
      setTimeout(() => verifier.verifyRaw(signature, message, (e2, ok) => out('verified', ok)), 50);
    });
  `);
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(r.lines, [['verified', true]]);
});

test('a callback that throws reaches uncaughtException and later callbacks still arrive', () => {
  const r = child(`
    z.init(2);
    process.on('uncaughtException', (e) => out('uncaught', e.message));
    signer.signRaw(message, () => { throw new Error('boom'); });
    setTimeout(() => signer.signRaw(message, (e, s) => out('later', s.length)), 100);
  `);
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(r.lines, [['uncaught', 'boom'], ['later', 64]]);
});

test('process.exit while jobs are running exits cleanly, with its own code', () => {
  // Exiting tears down OpenSSL while pool threads may be inside it; every
  // round of this crashed the process before the pool parked its workers.
  for (const delay of [0, 5, 20, 60]) {
    const r = child(`
      z.init(0);
      for (let i = 0; i < 100000; i++) signer.signRaw(message, () => {});
      setTimeout(() => process.exit(7), ${delay});
    `);
    assert.deepEqual([r.status, r.signal], [7, null], `exit after ${delay} ms: ${r.stderr}`);
  }
});

test('100,000 jobs queued at once all call back exactly once and leave no memory behind', () => {
  const r = child(`
    z.init(0);
    const signature = crypto.sign(null, message, privateKey);
    const bad = Buffer.from(signature); bad[0] ^= 1;
    const round = (n) => new Promise((resolve) => {
      const seen = new Uint8Array(n);
      let left = n, wrong = 0;
      for (let i = 0; i < n; i++) {
        const expected = i % 2 === 0;
        verifier.verifyRaw(expected ? signature : bad, message, (error, ok) => {
          seen[i]++;
          if (error !== null || ok !== expected) wrong++;
          if (--left === 0) resolve({ wrong, once: seen.every((c) => c === 1) });
        });
      }
    });
    (async () => {
      const first = await round(100000);
      global.gc(); await new Promise((r) => setTimeout(r, 50)); global.gc();
      const rssBefore = process.memoryUsage.rss();
      for (let k = 0; k < 3; k++) await round(100000);
      global.gc(); await new Promise((r) => setTimeout(r, 50)); global.gc();
      const growth = process.memoryUsage.rss() - rssBefore;
      // The sanitizers hold freed memory in quarantine for a while.
      out(first.wrong, first.once, growth < (process.env.LD_PRELOAD ? 160 : 64) * 1024 * 1024);
    })();
  `, { env: { NODE_OPTIONS: '--expose-gc' } });
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(r.lines, [[0, true, true]]);
});

test('worker threads share the main thread pool; terminating one mid-flight harms nothing', () => {
  const r = child(`
    const { Worker } = require('node:worker_threads');
    z.init(2);
    const source = \`
      const { parentPort, workerData } = require('node:worker_threads');
      const z = require(workerData.root);
      const crypto = require('node:crypto');
      const { privateKey, publicKey } = crypto.generateKeyPairSync('ed25519');
      const signer = z.Signer.fromPkcs8Der('Eddsa', privateKey.export({ format: 'der', type: 'pkcs8' }));
      let initMessage;
      try { z.init(1); } catch (e) { initMessage = e.message; }
      signer.signRaw(Buffer.from('w'), (e, s) => {
        parentPort.postMessage({ initMessage, length: s.length });
        for (let i = 0; i < 20000; i++) signer.signParts([Buffer.alloc(1000)], () => {});
        parentPort.postMessage('flooded');
      });
    \`;
    const worker = new Worker(source, { eval: true, workerData: { root: ${JSON.stringify(root)} } });
    worker.on('message', (m) => {
      if (m === 'flooded') {
        worker.terminate().then(() => {
          signer.signRaw(message, (e, s) => out('main after terminate', s.length));
        });
      } else {
        out(m.initMessage, m.length);
      }
    });
  `);
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(r.lines, [['zarvik is already initialized', 64], ['main after terminate', 64]]);
});
