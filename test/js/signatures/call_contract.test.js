'use strict';
// The calling contract of the asynchronous methods under load: what is signed
// or verified is fixed when the call returns, and every callback arrives
// exactly once, with `this` undefined and the right arguments, also while
// worker threads that use the pool are terminated mid-flight.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { Worker } = require('node:worker_threads');
const { keyPair } = require('./support.js');
const zarvik = require('zarvik');

zarvik.init(0);
const root = path.resolve(__dirname, '../../..');
const ed = crypto.generateKeyPairSync('ed25519');
const signer = zarvik.Signer.fromPkcs8Der('Eddsa', ed.privateKey.export({ format: 'der', type: 'pkcs8' }));
const verifier = zarvik.Verifier.fromSpkiDer('Eddsa', ed.publicKey.export({ format: 'der', type: 'spki' }));
const sha256 = (b) => crypto.createHash('sha256').update(b).digest();

const call = (fn, ...args) => new Promise((resolve) => fn(...args, (...result) => resolve(result)));

test('Buffers changed right after the call do not change what is signed or verified', async () => {
  // 64 bytes and 6 KiB fit the copy; 64 KiB is read in place (and left alone here).
  for (const size of [0, 64, 6 * 1024]) {
    const original = crypto.randomBytes(size);
    const expected = crypto.sign(null, original, ed.privateKey);

    const message = Buffer.from(original);
    const signed = call(signer.signRaw.bind(signer), message);
    message.fill(0x5a);
    const [error, signature] = await signed;
    assert.equal(error, null);
    assert.deepEqual(signature, expected, `signRaw over ${size} bytes`);

    const a = Buffer.from(original);
    const b = Buffer.from('second part');
    const partsSigned = call(signer.signParts.bind(signer), [a, b]);
    a.fill(1);
    b.fill(2);
    const [, partsSignature] = await partsSigned;
    assert.ok(crypto.verify(null, Buffer.concat([sha256(original), sha256('second part')]), ed.publicKey, partsSignature));

    const sigCopy = Buffer.from(expected);
    const messageCopy = Buffer.from(original);
    const verified = call(verifier.verifyRaw.bind(verifier), sigCopy, messageCopy);
    sigCopy.fill(0);
    messageCopy.fill(0xff);
    assert.deepEqual(await verified, [null, true], `verifyRaw over ${size} bytes`);

    const part = Buffer.from(original);
    const partsVerified = call(verifier.verifyParts.bind(verifier), Buffer.from(partsSignature), [part, Buffer.from('second part')]);
    part.reverse().fill(7);
    assert.deepEqual(await partsVerified, [null, true]);
  }
});

// Queues `n` calls at once over a mix of methods and outcomes; resolves with
// the count of callbacks that arrived more than once, with a wrong `this`,
// or with wrong arguments.
function flood(n) {
  const message = Buffer.from('flood message');
  const good = crypto.sign(null, message, ed.privateKey);
  const bad = Buffer.from(good);
  bad[10] ^= 1;
  return new Promise((resolve) => {
    const seen = new Uint8Array(n);
    let left = n;
    let wrong = 0;
    const check = (i, ok) => {
      if (seen[i]++ !== 0 || !ok) wrong++;
      if (--left === 0) resolve({ wrong, once: seen.every((c) => c === 1) });
    };
    for (let i = 0; i < n; i++) {
      switch (i % 4) {
        case 0:
          signer.signRaw(message, function (...args) {
            check(i, this === undefined && args.length === 2 && args[0] === null && args[1].equals(good));
          });
          break;
        case 1:
          verifier.verifyRaw(good, message, function (...args) {
            check(i, this === undefined && args.length === 2 && args[0] === null && args[1] === true);
          });
          break;
        case 2:
          verifier.verifyRaw(bad, message, function (...args) {
            check(i, this === undefined && args.length === 2 && args[0] === null && args[1] === false);
          });
          break;
        default:
          verifier.verifyParts(good, [message], function (...args) {
            check(i, this === undefined && args.length === 2 && args[0] === null && args[1] === false);
          });
      }
    }
  });
}

test('100,000 calls queued at once each call back exactly once, with the right this and arguments', async () => {
  assert.deepEqual(await flood(100000), { wrong: 0, once: true });
});

test('worker threads terminated mid-flight take nothing from the callbacks of others', async () => {
  const source = `
    const { parentPort, workerData } = require('node:worker_threads');
    const z = require(workerData.root);
    const crypto = require('node:crypto');
    const { privateKey } = crypto.generateKeyPairSync('ed25519');
    const signer = z.Signer.fromPkcs8Der('Eddsa', privateKey.export({ format: 'der', type: 'pkcs8' }));
    const message = Buffer.alloc(100, 1);
    const big = Buffer.alloc(64 * 1024, 2);
    for (let i = 0; i < 50000; i++) {
      if (i % 100 === 0) signer.signParts([big, message], () => {});
      else signer.signRaw(message, () => {});
    }
    parentPort.postMessage('flooded');
  `;
  for (let round = 0; round < 4; round++) {
    const worker = new Worker(source, { eval: true, workerData: { root } });
    const mine = flood(20000);
    await new Promise((resolve) => worker.once('message', resolve));
    // Half of the rounds let a few of the worker's callbacks run first.
    if (round % 2 === 1) await new Promise((resolve) => setTimeout(resolve, 5));
    await worker.terminate();
    assert.deepEqual(await mine, { wrong: 0, once: true });
  }
  assert.deepEqual(await flood(1000), { wrong: 0, once: true });
});

// Completions reach their callbacks in batches. Runs `body` in a child process
// (an uncaught exception is the point of some cases) with `z`, an Ed25519
// `signer`/`verifier` pair, its `privateKey` and `out` (one JSON line) in scope.
function child(body) {
  const prelude = `'use strict';
    const z = require(${JSON.stringify(root)});
    const crypto = require('node:crypto');
    const { privateKey, publicKey } = crypto.generateKeyPairSync('ed25519');
    const signer = z.Signer.fromPkcs8Der('Eddsa', privateKey.export({ format: 'der', type: 'pkcs8' }));
    const verifier = z.Verifier.fromSpkiDer('Eddsa', publicKey.export({ format: 'der', type: 'spki' }));
    const out = (value) => console.log(JSON.stringify(value));
  `;
  const r = spawnSync(process.execPath, ['-e', prelude + body], { encoding: 'utf8', timeout: 60_000 });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.trim().split('\n').map((line) => JSON.parse(line));
}

test('callbacks that throw mid-batch: each exception is uncaught before the next callback, and the rest run in order', () => {
  // One pool thread runs the jobs first in, first out, so the callbacks come
  // in call order; 2,000 calls queued at once complete many to a batch. Half
  // of the callbacks make a call of their own while the batch is delivered.
  const [events] = child(`
    z.init(1);
    const n = 2000;
    const events = [];
    process.on('uncaughtException', (e) => events.push('uncaught ' + (e instanceof Error ? e.message : e)));
    for (let i = 0; i < n; i++) {
      const message = Buffer.from('message ' + i);
      const expected = crypto.sign(null, message, privateKey);
      signer.signRaw(message, (error, signature) => {
        events.push(i + (error === null && signature.equals(expected) ? '' : ' wrong'));
        if (i < n / 2) {
          verifier.verifyRaw(signature, message, (e, ok) => events.push('verified ' + i + ' ' + ok));
        }
        if (i % 100 === 7) throw new Error('boom ' + i);
        if (i === 1500) throw 42;
      });
    }
    process.on('exit', () => out(events));
  `);
  const expected = [];
  for (let i = 0; i < 2000; i++) {
    expected.push(String(i));
    if (i % 100 === 7) expected.push(`uncaught boom ${i}`);
    if (i === 1500) expected.push('uncaught 42');
  }
  const verified = events.filter((e) => e.startsWith('verified '));
  assert.deepEqual(events.filter((e) => !e.startsWith('verified ')), expected);
  assert.deepEqual(verified.sort(), Array.from({ length: 1000 }, (_, i) => `verified ${i} true`).sort());
});

test('each signature is a Buffer of its own, whatever its size, and a sloppy callback sees the global this', async () => {
  const cases = [
    ['Eddsa', keyPair('ed25519'), 64],
    ['Rsa2048_8192', keyPair('rsa', { modulusLength: 2048 }), 256],
    ['Mldsa44', keyPair('ml-dsa-44'), 2420],
  ];
  for (const [algorithm, { pkcs8, spki }, length] of cases) {
    const own = zarvik.Signer.fromPkcs8Der(algorithm, pkcs8);
    const ownVerifier = zarvik.Verifier.fromSpkiDer(algorithm, spki);
    const messages = Array.from({ length: 40 }, (_, i) => Buffer.from(`message ${i}`));
    const results = await Promise.all(messages.map((m) => call(own.signRaw.bind(own), m)));
    const signatures = results.map(([error, signature]) => {
      assert.equal(error, null);
      assert.ok(Buffer.isBuffer(signature) && signature instanceof Buffer, algorithm);
      assert.equal(signature.length, length, algorithm);
      assert.equal(signature.byteOffset, 0, algorithm);
      assert.equal(signature.buffer.byteLength, length, algorithm);
      return signature;
    });
    assert.equal(new Set(signatures.map((s) => s.buffer)).size, signatures.length, algorithm);
    signatures[0].fill(0);
    const verdicts = await Promise.all(signatures.map((s, i) => call(ownVerifier.verifyRaw.bind(ownVerifier), s, messages[i])));
    assert.deepEqual(verdicts, signatures.map((_, i) => [null, i !== 0]), algorithm);
  }
  const sloppy = new Function('resolve', 'return function () { resolve(this); };');
  assert.equal(await new Promise((resolve) => signer.signRaw(Buffer.from('m'), sloppy(resolve))), globalThis);
});
