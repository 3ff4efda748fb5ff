'use strict';
// Project Wycheproof vectors: every case must give its expected result.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { zarvik, ensureInit, call } = require('./support.js');
const { fixturePath } = require('../helpers.js');

const { Signer, Verifier } = zarvik;
ensureInit();
const vectors = fixturePath('wycheproof');
const load = (name) => JSON.parse(fs.readFileSync(path.join(vectors, name), 'utf8'));
const hex = (text) => Buffer.from(text ?? '', 'hex');

// Verifies every case of a file; `acceptable` cases may go either way.
async function checkVerifyFile(name, algorithm, keyOf) {
  let checked = 0;
  for (const group of load(name).testGroups) {
    let verifier = null;
    try {
      verifier = Verifier.fromSpkiDer(algorithm, keyOf(group));
    } catch {
      verifier = null;  // an unreadable key rejects every signature
    }
    for (const t of group.tests) {
      if (t.ctx !== undefined && t.ctx !== '') continue;  // we sign with the empty context only
      if (t.msg === undefined) continue;                  // pre-hashed cases give no message
      const verdict = verifier === null ? false : (await call(verifier, 'verifyRaw', hex(t.sig), hex(t.msg)))[1];
      if (t.result === 'valid') assert.equal(verdict, true, `${name} #${t.tcId} ${t.comment}`);
      if (t.result === 'invalid') assert.equal(verdict, false, `${name} #${t.tcId} ${t.comment}`);
      checked++;
    }
  }
  assert.ok(checked > 50, `${name}: only ${checked} cases`);
}

test('Ed25519 verification', () => checkVerifyFile('ed25519_test.json', 'Eddsa', (g) => hex(g.publicKeyDer)));

for (const bits of [2048, 3072, 4096, 8192]) {
  test(`RSA PKCS#1 v1.5 SHA-256 verification, ${bits} bits`, () =>
    checkVerifyFile(`rsa_signature_${bits}_sha256_test.json`, 'Rsa2048_8192', (g) => hex(g.publicKeyDer)));
}

test('ML-DSA-44 verification', () => checkVerifyFile('mldsa_44_verify_test.json', 'Mldsa44', (g) => hex(g.publicKeyDer)));

test('RSA PKCS#1 v1.5 SHA-256 signing gives the expected bytes', async () => {
  let checked = 0;
  for (const bits of [2048, 3072, 4096]) {
    for (const group of load(`rsa_pkcs1_${bits}_sig_gen_test.json`).testGroups) {
      if (group.sha !== 'SHA-256') continue;
      const signer = Signer.fromPkcs8Der('Rsa2048_8192', hex(group.privateKeyPkcs8));
      for (const t of group.tests) {
        const [error, signature] = await call(signer, 'signRaw', hex(t.msg));
        assert.equal(error, null);
        if (t.result !== 'invalid') assert.equal(signature.toString('hex'), t.sig, `${bits} #${t.tcId}`);
        checked++;
      }
    }
  }
  assert.ok(checked >= 27);
});

test('ML-DSA-44 signing from seed keys verifies, and the expected signatures verify', async () => {
  let checked = 0;
  for (const group of load('mldsa_44_sign_seed_test.json').testGroups) {
    if (!group.privateKeyPkcs8) continue;
    const signer = Signer.fromPkcs8Der('Mldsa44', hex(group.privateKeyPkcs8));
    assert.equal(signer.publicKey().toString('hex'), group.publicKey);
    // The raw public key as a SubjectPublicKeyInfo (id-ml-dsa-44, no parameters).
    const spki = Buffer.concat([hex('30820532300b060960864801650304031103820521' + '00'), hex(group.publicKey)]);
    const verifier = Verifier.fromSpkiDer('Mldsa44', spki);
    for (const t of group.tests) {
      if (t.msg === undefined || (t.ctx !== undefined && t.ctx !== '') || t.result !== 'valid') continue;
      const [error, signature] = await call(signer, 'signRaw', hex(t.msg));
      assert.equal(error, null);
      assert.equal(signature.length, 2420);
      assert.deepEqual(await call(verifier, 'verifyRaw', signature, hex(t.msg)), [null, true], `#${t.tcId}`);
      assert.deepEqual(await call(verifier, 'verifyRaw', hex(t.sig), hex(t.msg)), [null, true], `#${t.tcId}`);
      checked++;
    }
  }
  assert.ok(checked > 50);
});
