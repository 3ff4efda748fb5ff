'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { zarvik, crypto, ensureInit, keyPair, sign, verify, sha256, call, nodeHasMlDsa } = require('./support.js');
const { assertThrowsModuleError } = require('../helpers.js');

const { Signer, Verifier } = zarvik;
ensureInit();

const ALGORITHMS = [
  { name: 'Eddsa', type: 'ed25519', options: {}, nodeDigest: null, length: () => 64, deterministic: true },
  { name: 'Rsa2048_8192', type: 'rsa', options: { modulusLength: 2048 }, nodeDigest: 'sha256', length: () => 256, deterministic: true },
  { name: 'Mldsa44', type: 'ml-dsa-44', options: {}, nodeDigest: null, length: () => 2420, deterministic: false },
];
for (const a of ALGORITHMS) {
  a.keys = keyPair(a.type, a.options);
  // node:crypto serves as the control only where it knows the algorithm.
  a.nodeControl = a.type !== 'ml-dsa-44' || nodeHasMlDsa;
  a.signer = Signer.fromPkcs8Der(a.name, a.keys.pkcs8);
  a.verifier = Verifier.fromSpkiDer(a.name, a.keys.spki);
}

const message = Buffer.from('attack at dawn');
const a = Buffer.from('first part');
const b = Buffer.from('second part');

test('round trips and both directions against node:crypto', async () => {
  for (const alg of ALGORITHMS) {
    const signature = await sign(alg.signer, 'signRaw', message);
    assert.equal(signature.length, alg.length(), alg.name);
    assert.equal(await verify(alg.verifier, 'verifyRaw', signature, message), true, alg.name);
    if (!alg.nodeControl) continue;
    assert.equal(crypto.verify(alg.nodeDigest, message, alg.keys.publicKey, signature), true, alg.name);
    const nodeSignature = crypto.sign(alg.nodeDigest, message, alg.keys.privateKey);
    assert.equal(await verify(alg.verifier, 'verifyRaw', nodeSignature, message), true, alg.name);
    if (alg.deterministic) {
      assert.deepEqual(signature, nodeSignature, alg.name);
      assert.deepEqual(await sign(alg.signer, 'signRaw', message), signature, alg.name);
    }
  }
});

test('the parts form signs the concatenated SHA-256 digests of the parts', async () => {
  for (const alg of ALGORITHMS) {
    const signature = await sign(alg.signer, 'signParts', [a, b]);
    const digests = Buffer.concat([sha256(a), sha256(b)]);
    if (alg.nodeControl) assert.equal(crypto.verify(alg.nodeDigest, digests, alg.keys.publicKey, signature), true, alg.name);
    assert.equal(await verify(alg.verifier, 'verifyParts', signature, [a, b]), true, alg.name);
    assert.equal(await verify(alg.verifier, 'verifyRaw', signature, digests), true, alg.name);
    assert.equal(await verify(alg.verifier, 'verifyParts', signature, [b, a]), false, alg.name);
    assert.equal(await verify(alg.verifier, 'verifyParts', signature, [Buffer.concat([a, b])]), false, alg.name);
    assert.equal(await verify(alg.verifier, 'verifyRaw', signature, Buffer.concat([a, b])), false, alg.name);

    const one = await sign(alg.signer, 'signParts', [a]);
    assert.equal(await verify(alg.verifier, 'verifyRaw', one, sha256(a)), true, alg.name);
    assert.equal(await verify(alg.verifier, 'verifyRaw', one, a), false, alg.name);

    const empty = await sign(alg.signer, 'signParts', []);
    assert.equal(await verify(alg.verifier, 'verifyRaw', empty, Buffer.alloc(0)), true, alg.name);
    assert.equal(await verify(alg.verifier, 'verifyParts', empty, []), true, alg.name);

    const emptyPart = await sign(alg.signer, 'signParts', [Buffer.alloc(0)]);
    assert.equal(await verify(alg.verifier, 'verifyRaw', emptyPart, sha256(Buffer.alloc(0))), true, alg.name);
  }
});

test('wrong signatures, messages, keys and argument orders deliver false, never an error', async () => {
  const others = { Eddsa: 'Rsa2048_8192', Rsa2048_8192: 'Mldsa44', Mldsa44: 'Eddsa' };
  for (const alg of ALGORITHMS) {
    const signature = await sign(alg.signer, 'signRaw', message);
    const flipped = Buffer.from(signature);
    flipped[flipped.length >> 1] ^= 0x10;
    const otherMessage = Buffer.from(message);
    otherMessage[0] ^= 1;
    const cases = [
      [signature.subarray(0, signature.length - 1), message],
      [Buffer.concat([signature, Buffer.from([0])]), message],
      [flipped, message],
      [signature, otherMessage],
      [message, signature],           // swapped arguments
      [Buffer.alloc(0), message],
    ];
    for (const [sig, msg] of cases) {
      const results = await call(alg.verifier, 'verifyRaw', sig, msg);
      assert.deepEqual(results, [null, false], alg.name);
    }
    const other = ALGORITHMS.find((x) => x.name === others[alg.name]);
    assert.equal(await verify(other.verifier, 'verifyRaw', signature, message), false, `${alg.name} under ${other.name}`);
    // A verifier for this algorithm built from another algorithm's key.
    const mismatched = Verifier.fromSpkiDer(alg.name, other.keys.spki);
    assert.equal(await verify(mismatched, 'verifyRaw', signature, message), false, alg.name);
  }
  const small = keyPair('rsa', { modulusLength: 1024 });
  const smallVerifier = Verifier.fromSpkiDer('Rsa2048_8192', small.spki);
  assert.equal(await verify(smallVerifier, 'verifyRaw', crypto.sign('sha256', message, small.privateKey), message), false);
});

test('RSA verifiers read PKCS#1, rsaEncryption SPKI and RSASSA-PSS SPKI keys', async () => {
  const rsa = ALGORITHMS[1];
  const signature = await sign(rsa.signer, 'signRaw', message);
  // publicKey() is PKCS#1, not a SubjectPublicKeyInfo: the factory refuses it.
  assert.throws(() => Verifier.fromSpkiDer('Rsa2048_8192', rsa.signer.publicKey()), { code: 'InvalidArg' });
  const pss = keyPair('rsa-pss', { modulusLength: 2048 });
  const pssVerifier = Verifier.fromSpkiDer('Rsa2048_8192', pss.spki);
  const pssSignature = crypto.sign('sha256', message, { key: pss.privateKey, padding: crypto.constants.RSA_PKCS1_PSS_PADDING });
  assert.equal(await verify(pssVerifier, 'verifyRaw', pssSignature, message), true);
  assert.equal(await verify(pssVerifier, 'verifyRaw', signature, message), false);
});

test('asynchronous methods convert their arguments before queueing', () => {
  const { signer, verifier } = ALGORITHMS[0];
  const never = () => assert.fail('callback must not run');
  assertThrowsModuleError(() => signer.signParts('x', never), 'Failed to get Array length', 'ArrayExpected');
  assertThrowsModuleError(() => signer.signParts([a, b, {}], never), 'Failed to get Buffer pointer and length', 'InvalidArg');
  assertThrowsModuleError(() => signer.signRaw('text', never), 'Failed to get Buffer pointer and length', 'InvalidArg');
  assertThrowsModuleError(() => verifier.verifyRaw(message, 'x', never), 'Failed to get Buffer pointer and length', 'InvalidArg');
  assertThrowsModuleError(() => verifier.verifyParts(message, [1], never), 'Failed to get Buffer pointer and length', 'InvalidArg');
  assertThrowsModuleError(() => signer.signRaw(message), 'Failed to create threadsafe function', 'FunctionExpected');
  assertThrowsModuleError(() => Verifier.prototype.verifyRaw.call(signer, message, message, never),
    'Failed to unwrap exclusive reference of `JsVerifier` type from napi value', 'InvalidArg');
  assertThrowsModuleError(() => Signer.prototype.signRaw.call(verifier, message, never),
    'Failed to unwrap exclusive reference of `JsSigner` type from napi value', 'InvalidArg');
});

test('a signer collected while its jobs run still completes them', async () => {
  const alg = ALGORITHMS[0];
  const results = await new Promise((resolve) => {
    const got = [];
    (() => {
      const signer = Signer.fromPkcs8Der('Eddsa', alg.keys.pkcs8);
      for (let i = 0; i < 50; i++) {
        signer.signRaw(Buffer.from(`m${i}`), (error, signature) => {
          got.push(error === null && crypto.verify(null, Buffer.from(`m${i}`), alg.keys.publicKey, signature));
          if (got.length === 50) resolve(got);
        });
      }
    })();
    global.gc?.();
  });
  assert.ok(results.every(Boolean));
});

test('a 1 MiB message in many parts and whole', async () => {
  const big = crypto.randomBytes(1 << 20);
  const parts = Array.from({ length: 64 }, (_, i) => big.subarray(i * 16384, (i + 1) * 16384));
  for (const alg of ALGORITHMS) {
    const whole = await sign(alg.signer, 'signRaw', big);
    assert.equal(await verify(alg.verifier, 'verifyRaw', whole, big), true);
    if (alg.nodeControl) assert.equal(crypto.verify(alg.nodeDigest, big, alg.keys.publicKey, whole), true);
    const split = await sign(alg.signer, 'signParts', parts);
    assert.equal(await verify(alg.verifier, 'verifyParts', split, parts), true);
  }
});
