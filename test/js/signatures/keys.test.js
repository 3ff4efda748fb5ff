'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { zarvik, keyPair } = require('./support.js');
const { assertThrowsModuleError, fixturePath } = require('../helpers.js');

const { Signer, Verifier } = zarvik;
const wycheproof = (name) => JSON.parse(fs.readFileSync(fixturePath('wycheproof', name), 'utf8'));

const keys = {
  ed25519: keyPair('ed25519'),
  rsa2048: keyPair('rsa', { modulusLength: 2048 }),
  rsa1024: keyPair('rsa', { modulusLength: 1024 }),
  rsaPss: keyPair('rsa-pss', { modulusLength: 2048 }),
  ec: keyPair('ec', { namedCurve: 'P-256' }),
  x25519: keyPair('x25519'),
  mldsa44: keyPair('ml-dsa-44'),
  mldsa65: keyPair('ml-dsa-65'),
  mldsa87: keyPair('ml-dsa-87'),
};

test('PKCS#8 keys are checked against the algorithm the caller names', () => {
  const cases = [
    ['Eddsa', 'ed25519', null],
    ['Rsa2048_8192', 'rsa2048', null],
    ['Mldsa44', 'mldsa44', null],
    ['Mldsa44', 'ed25519', 'WrongAlgorithm'],
    ['Rsa2048_8192', 'ed25519', 'WrongAlgorithm'],
    ['Eddsa', 'rsa2048', 'WrongAlgorithm'],
    ['Eddsa', 'mldsa44', 'WrongAlgorithm'],
    ['Rsa2048_8192', 'rsaPss', 'WrongAlgorithm'],
    ['Rsa2048_8192', 'ec', 'WrongAlgorithm'],
    ['Eddsa', 'ec', 'WrongAlgorithm'],
    ['Eddsa', 'x25519', 'WrongAlgorithm'],
    ['Rsa2048_8192', 'rsa1024', 'Unspecified'],
    ['Mldsa44', 'mldsa65', 'Unspecified'],
    ['Mldsa44', 'mldsa87', 'Unspecified'],
  ];
  for (const [algorithm, key, reason] of cases) {
    if (keys[key] === null) continue;  // this Node cannot make such a key
    for (const [factory, bytes] of [['fromPkcs8Der', keys[key].pkcs8], ['fromPkcs8Pem', keys[key].pkcs8Pem]]) {
      if (reason === null) assert.ok(Signer[factory](algorithm, bytes) instanceof Signer, `${algorithm} ${key}`);
      else assertThrowsModuleError(() => Signer[factory](algorithm, bytes), reason, 'InvalidArg');
    }
  }
});

test('bytes that are not one PKCS#8 key are InvalidEncoding; trailing bytes are ignored', () => {
  const unknownAlgorithm = Buffer.from('3016020100300506032a0304040a0408000102030405060708', 'hex').subarray(0, 24);
  const notPkcs8 = [
    Buffer.alloc(0),
    Buffer.from('not a key at all, just text'),
    keys.ed25519.spki,
    keys.rsa2048.privateKey.export({ format: 'der', type: 'pkcs1' }),
    keys.ec.privateKey.export({ format: 'der', type: 'sec1' }),
    keys.ed25519.pkcs8.subarray(0, keys.ed25519.pkcs8.length - 1),
    unknownAlgorithm,
  ];
  for (const bytes of notPkcs8) {
    assertThrowsModuleError(() => Signer.fromPkcs8Der('Eddsa', bytes), 'InvalidEncoding', 'InvalidArg');
  }
  const padded = Buffer.concat([keys.ed25519.pkcs8, Buffer.from([0, 1, 2, 3])]);
  assert.ok(Signer.fromPkcs8Der('Eddsa', padded) instanceof Signer);
  // A SubjectPublicKeyInfo in PEM gets as far as the PKCS#8 reader.
  assertThrowsModuleError(() => Signer.fromPkcs8Pem('Eddsa', keys.ed25519.spkiPem), 'InvalidEncoding', 'InvalidArg');
});

test('ML-DSA-44 private keys in seed-only and expanded-only forms are read', () => {
  const seedGroups = wycheproof('mldsa_44_sign_seed_test.json').testGroups.filter((g) => g.privateKeyPkcs8);
  assert.ok(seedGroups.length > 0);
  for (const group of seedGroups.slice(0, 3)) {
    const signer = Signer.fromPkcs8Der('Mldsa44', Buffer.from(group.privateKeyPkcs8, 'hex'));
    assert.equal(signer.publicKey().toString('hex'), group.publicKey);
  }
  // The expanded key alone: OneAsymmetricKey v1 whose privateKey OCTET STRING
  // holds the bare 2560-byte expanded key as an OCTET STRING.
  const group = wycheproof('mldsa_44_sign_noseed_test.json').testGroups[0];
  const expanded = Buffer.from(group.privateKey, 'hex');
  assert.equal(expanded.length, 2560);
  const inner = Buffer.concat([Buffer.from('04820a00', 'hex'), expanded]);
  const body = Buffer.concat([Buffer.from('020100300b0609608648016503040311', 'hex'), Buffer.from('04820a04', 'hex'), inner]);
  const pkcs8 = Buffer.concat([Buffer.from([0x30, 0x82, body.length >> 8, body.length & 0xff]), body]);
  const signer = Signer.fromPkcs8Der('Mldsa44', pkcs8);
  assert.equal(signer.publicKey().toString('hex'), group.publicKey);
});

test('publicKey() returns a fresh copy of the raw or PKCS#1 public key', () => {
  const ed = Signer.fromPkcs8Der('Eddsa', keys.ed25519.pkcs8);
  const ml = Signer.fromPkcs8Der('Mldsa44', keys.mldsa44.pkcs8);
  const rsa = Signer.fromPkcs8Der('Rsa2048_8192', keys.rsa2048.pkcs8);
  assert.equal(ml.publicKey().length, 1312);
  assert.deepEqual(ed.publicKey(), keys.ed25519.spki.subarray(keys.ed25519.spki.length - 32));
  const rsaPublic = rsa.publicKey();
  assert.equal(rsaPublic.length, 270);
  assert.deepEqual(rsaPublic, keys.rsa2048.publicKey.export({ format: 'der', type: 'pkcs1' }));
  const first = ed.publicKey();
  const second = ed.publicKey();
  assert.notEqual(first, second);
  first.fill(0);
  assert.deepEqual(second, ed.publicKey());
  assertThrowsModuleError(() => Signer.prototype.publicKey.call({}), 'Failed to unwrap exclusive reference of `JsSigner` type from napi value', 'InvalidArg');
  const verifier = Verifier.fromSpkiDer('Eddsa', keys.ed25519.spki);
  assertThrowsModuleError(() => Signer.prototype.publicKey.call(verifier), 'Failed to unwrap exclusive reference of `JsSigner` type from napi value', 'InvalidArg');
});

test('SubjectPublicKeyInfo: any algorithm accepted at construction, unused bits refused for raw keys', () => {
  for (const algorithm of ['Mldsa44', 'Eddsa', 'Rsa2048_8192']) {
    for (const key of ['ed25519', 'rsa2048', 'mldsa44', 'ec'].filter((k) => keys[k] !== null)) {
      assert.ok(Verifier.fromSpkiDer(algorithm, keys[key].spki) instanceof Verifier);
      assert.ok(Verifier.fromSpkiPem(algorithm, keys[key].spkiPem) instanceof Verifier);
    }
  }
  // Ed25519 SPKI: ... 03 21 00 <32 bytes>; declare one unused bit.
  const withUnusedBits = Buffer.from(keys.ed25519.spki);
  withUnusedBits[withUnusedBits.length - 33] = 1;
  for (const algorithm of ['Mldsa44', 'Eddsa']) {
    assertThrowsModuleError(() => Verifier.fromSpkiDer(algorithm, withUnusedBits), 'could not parse public key from SPKI', 'InvalidArg');
  }
  assert.ok(Verifier.fromSpkiDer('Rsa2048_8192', withUnusedBits) instanceof Verifier);
});

test('malformed SubjectPublicKeyInfo and PEM texts fail with their reader faults', () => {
  const spki = keys.ed25519.spki;
  assertThrowsModuleError(() => Verifier.fromSpkiDer('Eddsa', Buffer.concat([spki, Buffer.from([0])])),
    `ASN.1 error: trailing data at end of DER message: decoded ${spki.length} bytes, 1 bytes remaining at DER byte ${spki.length}`, 'InvalidArg');
  const notSequence = Buffer.from(spki);
  notSequence[0] = 0x31;
  assertThrowsModuleError(() => Verifier.fromSpkiDer('Eddsa', notSequence), /^ASN\.1 error: unexpected ASN\.1 DER tag: expected SEQUENCE, got SET/, 'InvalidArg');
  assertThrowsModuleError(() => Verifier.fromSpkiDer('Eddsa', spki.subarray(0, 20)), /^ASN\.1 error: ASN\.1 DER message is incomplete/, 'InvalidArg');
  const pem = keys.ed25519.spkiPem;
  const pemCases = [
    ['', 'PEM preamble contains invalid data (NUL byte)'],
    ['no boundary here', 'PEM preamble contains invalid data (NUL byte)'],
    [pem.replace('-----BEGIN PUBLIC KEY-----', '-----BEGIN PUBLIC  KEY-----'), 'PEM type label invalid'],
    [pem.replace('-----END PUBLIC KEY-----', '-----END PRIVATE KEY-----'), 'PEM error in post-encapsulation boundary'],
    ['-----BEGIN X-----\n\n-----END X-----\n', 'PEM Base64 error: invalid Base64 length'],
    [pem.replace('MCow', 'MC*w'), 'PEM Base64 error: invalid Base64 encoding'],
    [pem.replace('-----BEGIN PUBLIC KEY-----\n', '-----BEGIN PUBLIC KEY-----\nProc-Type: 4,ENCRYPTED\n'), 'PEM headers disallowed by RFC7468'],
  ];
  for (const [text, reason] of pemCases) {
    assertThrowsModuleError(() => Verifier.fromSpkiPem('Eddsa', text), reason, 'InvalidArg');
    assertThrowsModuleError(() => Signer.fromPkcs8Pem('Eddsa', text), reason, 'InvalidArg');
  }
  // Line endings may be LF, CR or CR LF, mixed line by line; a preamble is skipped.
  const lines = keys.rsa2048.spkiPem.trim().split('\n');
  const mixed = 'preamble text\n' + lines.map((line, i) => line + ['\n', '\r', '\r\n'][i % 3]).join('');
  assert.ok(Verifier.fromSpkiPem('Rsa2048_8192', mixed) instanceof Verifier);
});

test('factories convert their arguments in order', () => {
  assertThrowsModuleError(() => Signer.fromPkcs8Der('eddsa', 'not a buffer'),
    'value `"eddsa"` does not match any variant of enum `SignatureAlgorithmIdentifier`', 'InvalidArg');
  assertThrowsModuleError(() => Signer.fromPkcs8Der('Eddsa', 'not a buffer'), 'Failed to get Buffer pointer and length', 'InvalidArg');
  assertThrowsModuleError(() => Verifier.fromSpkiPem('Eddsa', Buffer.from('x')),
    'Failed to convert JavaScript value `Object Buffer(1 byte)` into a string', 'StringExpected');
  assertThrowsModuleError(() => new Signer(), 'Class contains no `constructor`, can not new it!', undefined);
});
