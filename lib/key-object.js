'use strict';
// Signer.fromKeyObject and Verifier.fromKeyObject: keys as node:crypto holds
// them. The KeyObject is exported to PKCS#8 or SubjectPublicKeyInfo DER and
// read by the same readers as the DER factories, so the checks, errors and
// hints are theirs. Defined like the native statics: not enumerable.
// node:crypto costs every process that loads zarvik about 2 ms: it is
// loaded on the first KeyObject, not with the module.
let cryptoModule = null;
const nodeCrypto = () => (cryptoModule ??= require('node:crypto'));

function invalidKeyObject(what) {
  const error = new Error(`Failed to read a KeyObject: expected an asymmetric KeyObject, got ${what}`);
  error.code = 'InvalidArg';
  return error;
}

function describe(value) {
  if (value instanceof nodeCrypto().KeyObject) return `a ${value.type} KeyObject`;
  if (value === null) return 'null';
  return typeof value === 'object' ? 'an object that is not a KeyObject' : `a value of type ${typeof value}`;
}

function asymmetric(keyObject) {
  if (!(keyObject instanceof nodeCrypto().KeyObject) || keyObject.type === 'secret') {
    throw invalidKeyObject(describe(keyObject));
  }
  return keyObject;
}

function defineStatic(cls, name, value) {
  Object.defineProperty(cls, name, { value, writable: false, enumerable: false, configurable: false });
}

function install(addon) {
  defineStatic(addon.Signer, 'fromKeyObject', function fromKeyObject(algorithm, keyObject) {
    const key = asymmetric(keyObject);
    // A public KeyObject goes to the PKCS#8 reader as its SPKI: the reader
    // refuses it and its hint names the mistake.
    const der = key.type === 'private' ? key.export({ type: 'pkcs8', format: 'der' })
      : key.export({ type: 'spki', format: 'der' });
    return this.fromPkcs8Der(algorithm, der);
  });
  defineStatic(addon.Verifier, 'fromKeyObject', function fromKeyObject(algorithm, keyObject) {
    const key = asymmetric(keyObject);
    // The public half of a private KeyObject, as node:crypto's verify takes it.
    const publicKey = key.type === 'private' ? nodeCrypto().createPublicKey(key) : key;
    return this.fromSpkiDer(algorithm, publicKey.export({ type: 'spki', format: 'der' }));
  });
}

module.exports = { install };
