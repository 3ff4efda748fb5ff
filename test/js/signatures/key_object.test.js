'use strict';
// Keys as node:crypto holds them: KeyObject factories, the signer's
// SubjectPublicKeyInfo, and the hints on refused keys.
const test = require('node:test');
const assert = require('node:assert/strict');
const { zarvik, crypto, ensureInit, keyPair, sign, verify, nodeHasMlDsa } = require('./support.js');

const { Signer, Verifier } = zarvik;
const message = Buffer.from('a message for every key kind');

const kinds = [
  ['Eddsa', 'ed25519', {}, null],
  ['Rsa2048_8192', 'rsa', { modulusLength: 2048 }, 'sha256'],
  ['Rsa2048_8192', 'rsa', { modulusLength: 3072, publicExponent: 3 }, 'sha256'],
  ...(nodeHasMlDsa ? [['Mldsa44', 'ml-dsa-44', {}, null]] : []),
];

test('fromKeyObject and publicKeySpki agree with node:crypto on every key kind', async () => {
  ensureInit();
  for (const [algorithm, type, options, digest] of kinds) {
    const label = `${type} ${JSON.stringify(options)}`;
    const keys = keyPair(type, options);
    const signer = Signer.fromKeyObject(algorithm, keys.privateKey);
    assert.ok(signer instanceof Signer);
    assert.deepEqual(signer.publicKeySpki(), keys.spki, label);
    assert.deepEqual(Signer.fromPkcs8Der(algorithm, keys.pkcs8).publicKeySpki(), keys.spki, label);
    assert.deepEqual(signer.publicKey(), Signer.fromPkcs8Der(algorithm, keys.pkcs8).publicKey(), label);

    const ours = await sign(signer, 'signRaw', message);
    assert.equal(crypto.verify(digest, message, keys.publicKey, ours), true, label);
    const theirs = crypto.sign(digest, message, keys.privateKey);
    for (const verifier of [
      Verifier.fromSpkiDer(algorithm, signer.publicKeySpki()),
      Verifier.fromKeyObject(algorithm, keys.publicKey),
      Verifier.fromKeyObject(algorithm, keys.privateKey),
    ]) {
      assert.ok(verifier instanceof Verifier);
      assert.equal(await verify(verifier, 'verifyRaw', theirs, message), true, label);
      assert.equal(await verify(verifier, 'verifyRaw', ours, message), true, label);
      assert.equal(await verify(verifier, 'verifyRaw', ours, Buffer.from('another')), false, label);
    }
  }
});

test('the promise classes inherit fromKeyObject', () => {
  const promises = require('../../../lib/promises.js');
  const keys = keyPair('ed25519');
  assert.ok(promises.Signer.fromKeyObject('Eddsa', keys.privateKey) instanceof promises.Signer);
  assert.ok(promises.Verifier.fromKeyObject('Eddsa', keys.publicKey) instanceof promises.Verifier);
});

test('refused keys keep message and code and gain a hint', () => {
  const ed = keyPair('ed25519');
  const rsa = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });
  const small = crypto.generateKeyPairSync('rsa', { modulusLength: 1024 });
  const ec = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' });
  const encrypted = { cipher: 'aes-256-cbc', passphrase: 'pw' };
  const cases = [
    ['PKCS#1 PEM', () => Signer.fromPkcs8Pem('Rsa2048_8192', rsa.privateKey.export({ type: 'pkcs1', format: 'pem' })),
      'InvalidEncoding', /PKCS#1 RSA private key.*openssl pkcs8 -topk8 -nocrypt/],
    ['PKCS#1 DER', () => Signer.fromPkcs8Der('Rsa2048_8192', rsa.privateKey.export({ type: 'pkcs1', format: 'der' })),
      'InvalidEncoding', /PKCS#1 RSA private key/],
    ['SEC1', () => Signer.fromPkcs8Pem('Eddsa', ec.privateKey.export({ type: 'sec1', format: 'pem' })),
      'InvalidEncoding', /SEC1 EC private key/],
    ['encrypted PKCS#8 PEM', () => Signer.fromPkcs8Pem('Eddsa', ed.privateKey.export({ type: 'pkcs8', format: 'pem', ...encrypted })),
      'InvalidEncoding', /encrypted PKCS#8 key.*does not read/],
    ['encrypted PKCS#8 DER', () => Signer.fromPkcs8Der('Eddsa', ed.privateKey.export({ type: 'pkcs8', format: 'der', ...encrypted })),
      'InvalidEncoding', /encrypted PKCS#8/],
    ['encrypted PKCS#1 PEM', () => Signer.fromPkcs8Pem('Rsa2048_8192', rsa.privateKey.export({ type: 'pkcs1', format: 'pem', ...encrypted })),
      'PEM headers disallowed by RFC7468', /encrypted PEM key/],
    ['public key to Signer', () => Signer.fromPkcs8Der('Eddsa', ed.spki), 'InvalidEncoding', /public key.*Verifier\.fromSpki/],
    ['public PEM to Signer', () => Signer.fromPkcs8Pem('Eddsa', ed.spkiPem), 'InvalidEncoding', /public key/],
    ['public KeyObject to Signer', () => Signer.fromKeyObject('Eddsa', ed.publicKey), 'InvalidEncoding', /public key/],
    ['RSA 1024', () => Signer.fromKeyObject('Rsa2048_8192', small.privateKey), 'Unspecified', /1024 bits.*2048 to 8192/],
    ['Ed25519 as RSA', () => Signer.fromPkcs8Der('Rsa2048_8192', ed.pkcs8), 'WrongAlgorithm', /Ed25519 key.*Rsa2048_8192/],
    ['private key to Verifier', () => Verifier.fromSpkiDer('Eddsa', ed.pkcs8), null, /private key.*publicKeySpki/],
    ['publicKey() bytes to Verifier', () => Verifier.fromSpkiDer('Rsa2048_8192', Signer.fromPkcs8Der('Rsa2048_8192',
      rsa.privateKey.export({ type: 'pkcs8', format: 'der' })).publicKey()), null, /PKCS#1 RSAPublicKey.*publicKeySpki/],
  ];
  for (const [label, call, message, hint] of cases) {
    assert.throws(call, (error) => {
      assert.equal(error.code, 'InvalidArg', label);
      if (message !== null) assert.equal(error.message, message, label);
      else assert.match(error.message, /^ASN\.1 error: /, label);
      assert.match(error.hint, hint, label);
      return true;
    });
  }
  // Failures that are not about the key bytes carry no hint.
  assert.throws(() => Signer.fromPkcs8Der('Eddsa', 'text'), (e) => e.code === 'InvalidArg' && !('hint' in e));
  assert.throws(() => Signer.fromPkcs8Der('eddsa', ed.pkcs8), (e) => e.code === 'InvalidArg' && !('hint' in e));
});

test('a hint that cannot be set is left out, and the key is refused as it would be with one', (t) => {
  const rsa = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });
  const cases = [
    ['PKCS#1 DER', () => Signer.fromPkcs8Der('Rsa2048_8192', rsa.privateKey.export({ type: 'pkcs1', format: 'der' })),
      'InvalidEncoding'],
    ['encrypted PKCS#1 PEM', () => Signer.fromPkcs8Pem('Rsa2048_8192', rsa.privateKey.export({ type: 'pkcs1', format: 'pem',
      cipher: 'aes-256-cbc', passphrase: 'pw' })), 'PEM headers disallowed by RFC7468'],
  ];
  const setter = t.mock.fn(() => { throw new Error('no hint here'); });
  Object.defineProperty(Error.prototype, 'hint', { set: setter, configurable: true });
  try {
    for (const [label, call, message] of cases) {
      assert.throws(call, (error) => {
        assert.equal(error.message, message, label);
        assert.deepEqual(Object.keys(error), ['code'], label);
        assert.equal(error.code, 'InvalidArg', label);
        return true;
      });
    }
    assert.equal(setter.mock.callCount(), cases.length);
  } finally {
    delete Error.prototype.hint;
  }
});

test('fromKeyObject refuses what is not an asymmetric KeyObject; the other factories refuse a KeyObject, and the enumerable members stay as they were', () => {
  const ed = keyPair('ed25519');
  for (const value of [crypto.createSecretKey(Buffer.alloc(16)), ed.pkcs8, 'key', undefined, {}]) {
    for (const cls of [Signer, Verifier]) {
      assert.throws(() => cls.fromKeyObject('Eddsa', value), { code: 'InvalidArg', message: /^Failed to read a KeyObject: expected an asymmetric KeyObject/ });
    }
  }
  assert.throws(() => Signer.fromKeyObject('eddsa', ed.privateKey), { code: 'InvalidArg', message: /does not match any variant/ });
  assert.throws(() => Signer.fromPkcs8Pem('Eddsa', ed.pkcs8), { code: 'StringExpected' });
  assert.throws(() => Verifier.fromSpkiPem('Eddsa', ed.spki), { code: 'StringExpected' });
  assert.throws(() => Signer.fromPkcs8Der('Eddsa', ed.privateKey), { code: 'InvalidArg', message: 'Failed to get Buffer pointer and length' });
  assert.deepEqual(Object.keys(Signer), []);
  assert.deepEqual(Object.keys(Signer.prototype), ['publicKey', 'signParts', 'signRaw']);
  assert.throws(() => Signer.prototype.publicKeySpki.call({}), { message: 'Failed to unwrap exclusive reference of `JsSigner` type from napi value' });
});
