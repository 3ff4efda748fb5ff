'use strict';
// One cell of the signature benchmark in a fresh process:
//   sig_cell.js CONTESTANT OP ALG SIZE FORM THREADS SECONDS KEYFILE [MODE DEPTH]
// prints {"ops": operations per second}. The asynchronous contestants run in
// one of two modes with the same DEPTH for every contestant:
//   window  DEPTH calls in flight at all times (a new call as each one ends);
//   queued  batches of DEPTH calls queued at once, the next batch when the
//           last callback of the previous one has run.
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const [contestant, op, alg, size, form, threadsText, secondsText, keyFile, mode = 'window', depthText = '240'] =
  process.argv.slice(2);
const depth = Number(depthText);
const threads = Number(threadsText);
const seconds = Number(secondsText);
const keys = JSON.parse(fs.readFileSync(keyFile, 'utf8'))[alg];
const pkcs8 = Buffer.from(keys.pkcs8, 'hex');
const spki = Buffer.from(keys.spki, 'hex');
const message = crypto.randomBytes(Number(size));
const parts = message.length > 4096
  ? Array.from({ length: 16 }, (_, i) => message.subarray(i * (message.length / 16), (i + 1) * (message.length / 16)))
  : [message];
const nodeDigest = alg === 'Rsa2048_8192' ? 'sha256' : null;
const privateKey = crypto.createPrivateKey({ key: pkcs8, format: 'der', type: 'pkcs8' });
const publicKey = crypto.createPublicKey({ key: spki, format: 'der', type: 'spki' });
const partsDigest = () => Buffer.concat(parts.map((p) => crypto.createHash('sha256').update(p).digest()));
const signedBytes = form === 'parts' ? partsDigest() : message;
const signature = crypto.sign(nodeDigest, signedBytes, privateKey);

function report(ops) {
  console.log(JSON.stringify({ ops }));
  process.exit(0);
}

// Keeps `window` operations in flight for `seconds`; start(done) begins one.
function closedLoop(window, start) {
  return new Promise((resolve) => {
    let completed = 0;
    let stopping = false;
    const t0 = process.hrtime.bigint();
    const deadline = t0 + BigInt(Math.round(seconds * 1e9));
    let inFlight = 0;
    const launch = () => {
      inFlight++;
      start(() => {
        inFlight--;
        completed++;
        if (!stopping && process.hrtime.bigint() >= deadline) stopping = true;
        if (!stopping) launch();
        else if (inFlight === 0) resolve(completed / (Number(process.hrtime.bigint() - t0) / 1e9));
      });
    };
    for (let i = 0; i < window; i++) launch();
  });
}

// Queues `depth` operations at once, waits for all of them, and repeats for
// `seconds`; start(done) begins one.
function queuedBatches(start) {
  return new Promise((resolve) => {
    let completed = 0;
    const t0 = process.hrtime.bigint();
    const deadline = t0 + BigInt(Math.round(seconds * 1e9));
    const batch = () => {
      let left = depth;
      const done = () => {
        completed++;
        if (--left > 0) return;
        if (process.hrtime.bigint() < deadline) batch();
        else resolve(completed / (Number(process.hrtime.bigint() - t0) / 1e9));
      };
      for (let i = 0; i < depth; i++) start(done);
    };
    batch();
  });
}

const asyncLoop = (start) => (mode === 'queued' ? queuedBatches(start) : closedLoop(depth, start));

function syncLoop(fn) {
  let n = 0;
  const t0 = process.hrtime.bigint();
  const deadline = t0 + BigInt(Math.round(seconds * 1e9));
  while (process.hrtime.bigint() < deadline) {
    for (let i = 0; i < 16; i++) fn();
    n += 16;
  }
  return n / (Number(process.hrtime.bigint() - t0) / 1e9);
}

async function main() {
  if (contestant === 'zarvik') {
    const z = require(path.resolve(__dirname, '../..'));
    z.init(threads);
    const signer = z.Signer.fromPkcs8Der(alg, pkcs8);
    const verifier = z.Verifier.fromSpkiDer(alg, spki);
    const cb = (done) => (error, result) => {
      if (error || result === false) throw new Error('zarvik operation failed');
      done();
    };
    const start = op === 'sign'
      ? (form === 'parts' ? (done) => signer.signParts(parts, cb(done)) : (done) => signer.signRaw(message, cb(done)))
      : (form === 'parts' ? (done) => verifier.verifyParts(signature, parts, cb(done)) : (done) => verifier.verifyRaw(signature, message, cb(done)));
    return report(await asyncLoop(start));
  }
  if (contestant === 'ceiling') {
    const ceiling = require(path.join(process.env.ZARVIK_BENCH_BUILD, 'bench', 'zarvik_sig_ceiling.node'));
    const ops = ceiling.run(op, alg, op === 'sign' ? pkcs8 : spki, message, form === 'parts' ? parts : null, signature, threads, seconds);
    if (ops < 0) throw new Error('ceiling operation failed');
    return report(ops);
  }
  if (contestant === 'node-sync') {
    const fn = op === 'sign'
      ? () => crypto.sign(nodeDigest, form === 'parts' ? partsDigest() : message, privateKey)
      : () => { if (!crypto.verify(nodeDigest, form === 'parts' ? partsDigest() : message, publicKey, signature)) throw new Error('bad'); };
    return report(syncLoop(fn));
  }
  if (contestant === 'node-callback') {
    // UV_THREADPOOL_SIZE is set by the parent.
    const start = op === 'sign'
      ? (done) => crypto.sign(nodeDigest, form === 'parts' ? partsDigest() : message, privateKey, (e) => { if (e) throw e; done(); })
      : (done) => crypto.verify(nodeDigest, form === 'parts' ? partsDigest() : message, publicKey, signature, (e, ok) => { if (e || !ok) throw new Error('bad'); done(); });
    return report(await asyncLoop(start));
  }
  if (contestant === 'node-workers') {
    // Each worker signs or verifies synchronously in a loop for the cell's
    // duration: an upper bound for any worker_threads pool over node:crypto.
    const source = `
      const { parentPort, workerData: w } = require('node:worker_threads');
      const crypto = require('node:crypto');
      const key = w.op === 'sign' ? crypto.createPrivateKey({ key: Buffer.from(w.pkcs8), format: 'der', type: 'pkcs8' })
                                  : crypto.createPublicKey({ key: Buffer.from(w.spki), format: 'der', type: 'spki' });
      const parts = w.parts.map((p) => Buffer.from(p));
      const message = Buffer.from(w.message);
      const bytes = () => w.form === 'parts' ? Buffer.concat(parts.map((p) => crypto.createHash('sha256').update(p).digest())) : message;
      const sig = Buffer.from(w.signature);
      parentPort.once('message', () => {
        let n = 0;
        const t0 = process.hrtime.bigint();
        const deadline = t0 + BigInt(Math.round(w.seconds * 1e9));
        while (process.hrtime.bigint() < deadline) {
          if (w.op === 'sign') crypto.sign(w.digest, bytes(), key);
          else if (!crypto.verify(w.digest, bytes(), key, sig)) throw new Error('bad');
          n++;
        }
        parentPort.postMessage(n / (Number(process.hrtime.bigint() - t0) / 1e9));
      });`;
    const workerData = { op, form, pkcs8, spki, message, parts, signature, digest: nodeDigest, seconds };
    const workers = Array.from({ length: threads }, () => new Worker(source, { eval: true, workerData }));
    await Promise.all(workers.map((w) => new Promise((r) => w.once('online', r))));
    const rates = await Promise.all(workers.map((w) => new Promise((r) => { w.once('message', r); w.postMessage('go'); })));
    for (const w of workers) w.terminate();
    return report(rates.reduce((a, b) => a + b, 0));
  }
  if (contestant === 'noble') {
    let fn;
    if (alg === 'Eddsa') {
      const { ed25519 } = await import(path.join(__dirname, '../node_modules/@noble/curves/ed25519.js'));
      const secret = pkcs8.subarray(pkcs8.length - 32);
      const pub = ed25519.getPublicKey(secret);
      fn = op === 'sign' ? () => ed25519.sign(form === 'parts' ? partsDigest() : message, secret)
        : () => { if (!ed25519.verify(signature, form === 'parts' ? partsDigest() : message, pub)) throw new Error('bad'); };
    } else if (alg === 'Mldsa44') {
      const { ml_dsa44 } = await import(path.join(__dirname, '../node_modules/@noble/post-quantum/ml-dsa.js'));
      const seed = crypto.randomBytes(32);
      const k = ml_dsa44.keygen(seed);
      const msg = form === 'parts' ? partsDigest() : message;
      const sig = ml_dsa44.sign(msg, k.secretKey);
      fn = op === 'sign' ? () => ml_dsa44.sign(form === 'parts' ? partsDigest() : message, k.secretKey)
        : () => { if (!ml_dsa44.verify(sig, form === 'parts' ? partsDigest() : message, k.publicKey)) throw new Error('bad'); };
    } else {
      return report(null);
    }
    return report(syncLoop(fn));
  }
  throw new Error(`unknown contestant ${contestant}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
