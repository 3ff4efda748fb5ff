'use strict';
// The same classes as the main entry, with promises in place of callbacks:
// ZipReader from zip-promises.js, Signer and Verifier from
// signature-promises.js, the rest as the main entry has them.
const native = require('./index.js');
const { ZipReader, AbortError } = require('./zip-promises.js');
const { Signer, Verifier } = require('./signature-promises.js');

module.exports = {
  SignatureAlgorithmIdentifier: native.SignatureAlgorithmIdentifier,
  init: native.init,
  ZipReader,
  AhoCorasick: native.AhoCorasick,
  Signer,
  Verifier,
};
// An addition, so not enumerable: the entry lists the main entry's names.
Object.defineProperty(module.exports, 'AbortError', { value: AbortError, enumerable: false, writable: false, configurable: false });
