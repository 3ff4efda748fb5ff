'use strict';
// Keys made by node:crypto, and promise forms of the callback methods.
const crypto = require('node:crypto');
const zarvik = require('../../..');

let initialized = false;
function ensureInit() {
  if (!initialized) {
    zarvik.init(4);
    initialized = true;
  }
}

function keyPair(type, options = {}) {
  const { privateKey, publicKey } = crypto.generateKeyPairSync(type, options);
  return {
    privateKey,
    publicKey,
    pkcs8: privateKey.export({ format: 'der', type: 'pkcs8' }),
    pkcs8Pem: privateKey.export({ format: 'pem', type: 'pkcs8' }),
    spki: publicKey.export({ format: 'der', type: 'spki' }),
    spkiPem: publicKey.export({ format: 'pem', type: 'spki' }),
  };
}

// Resolves with the callback's arguments.
function call(target, method, ...args) {
  return new Promise((resolve) => target[method](...args, (...results) => resolve(results)));
}

async function sign(signer, method, input) {
  const results = await call(signer, method, input);
  if (results.length !== 2 || results[0] !== null) throw new Error(`signing failed: ${results}`);
  return results[1];
}

async function verify(verifier, method, signature, input) {
  const results = await call(verifier, method, signature, input);
  if (results.length !== 2 || results[0] !== null) throw new Error(`verification failed: ${results}`);
  return results[1];
}

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest();

module.exports = { zarvik, crypto, ensureInit, keyPair, call, sign, verify, sha256 };
