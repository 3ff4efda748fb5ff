'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const promises = require('zarvik/promises');
const native = require('zarvik');

test('the promises entry exports the same names, with promise-returning sign and verify', async () => {
  assert.deepEqual(Object.keys(promises).sort(), Object.keys(native).sort());
  assert.ok(promises.ZipReader.prototype instanceof native.ZipReader);
  assert.equal(promises.AhoCorasick, native.AhoCorasick);
  const { privateKey, publicKey } = crypto.generateKeyPairSync('ed25519');
  const signer = promises.Signer.fromPkcs8Der('Eddsa', privateKey.export({ format: 'der', type: 'pkcs8' }));
  const verifier = promises.Verifier.fromSpkiDer('Eddsa', publicKey.export({ format: 'der', type: 'spki' }));
  assert.ok(signer instanceof native.Signer);
  // Without init the first promise call makes the default pool, after which
  // init behaves as after any init.
  const { isInitialized } = require('zarvik/pool');
  assert.equal(isInitialized(), false);
  const signature = await signer.signRaw(Buffer.from('m'));
  assert.equal(isInitialized(), true);
  assert.throws(() => promises.init(2), { message: 'zarvik is already initialized', code: 'GenericFailure' });
  assert.equal(await verifier.verifyRaw(signature, Buffer.from('m')), true);
  assert.equal(await verifier.verifyParts(await signer.signParts([Buffer.from('m')]), [Buffer.from('m')]), true);
  assert.equal(await verifier.verifyRaw(signature, Buffer.from('n')), false);
  await assert.rejects(signer.signRaw('text'), { code: 'InvalidArg', message: 'Failed to get Buffer pointer and length' });
});
