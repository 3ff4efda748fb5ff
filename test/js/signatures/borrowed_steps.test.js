'use strict';
// Inputs far above the size copied at the call are read in place a step at a
// time (so that a worker's teardown waits for one step at most): what is
// signed must still be exactly the message, and the parts digest list exactly
// SHA-256 of each whole part, at every step boundary.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { Signer, Verifier } = require('zarvik/promises');

test('messages and parts read in several steps sign and verify as node:crypto computes them', async () => {
  const { privateKey, publicKey } = crypto.generateKeyPairSync('ed25519');
  const signer = Signer.fromPkcs8Der('Eddsa', privateKey.export({ format: 'der', type: 'pkcs8' }));
  const verifier = Verifier.fromSpkiDer('Eddsa', publicKey.export({ format: 'der', type: 'spki' }));
  const step = 1 << 20;
  for (const size of [step - 1, step, step + 1, 3 * step + 12345]) {
    const message = crypto.randomBytes(size);
    // Ed25519 is deterministic: the same bytes give the same signature.
    const raw = await signer.signRaw(message);
    assert.deepEqual(raw, crypto.sign(null, message, privateKey), `signRaw of ${size} bytes`);
    assert.equal(await verifier.verifyRaw(raw, message), true);
    const parts = [message, Buffer.from('small'), message.subarray(1)];
    const list = Buffer.concat(parts.map((part) => crypto.createHash('sha256').update(part).digest()));
    const split = await signer.signParts(parts);
    assert.deepEqual(split, crypto.sign(null, list, privateKey), `signParts with a part of ${size} bytes`);
    assert.equal(await verifier.verifyParts(split, parts), true);
    const changed = Buffer.from(message);
    changed[size - 1] ^= 1;
    assert.equal(await verifier.verifyParts(split, [changed, parts[1], parts[2]]), false);
  }
});
