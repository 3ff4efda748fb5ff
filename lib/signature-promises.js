'use strict';
// Signer and Verifier with sign and verify methods that return promises
// instead of taking a callback. Built on the callback methods; errors keep
// their `message` and `code`.
const native = require('./index.js');

// The promise forms need the worker pool; when the application has not
// made one, the first call makes the default one (a thread per processor).
let poolChecked = false;
function ensureDefaultPool() {
  if (poolChecked) return;
  native.init[Symbol.for('zarvik.pool')].ensure(0);
  poolChecked = true;
}

function settle(method, self, args) {
  return new Promise((resolve, reject) => {
    ensureDefaultPool();
    method.call(self, ...args, (error, value) => (error ? reject(error) : resolve(value)));
  });
}

class Signer extends native.Signer {
  signRaw(message) {
    return settle(super.signRaw, this, [message]);
  }
  signParts(parts) {
    return settle(super.signParts, this, [parts]);
  }
}

class Verifier extends native.Verifier {
  verifyRaw(signature, message) {
    return settle(super.verifyRaw, this, [signature, message]);
  }
  verifyParts(signature, parts) {
    return settle(super.verifyParts, this, [signature, parts]);
  }
}

module.exports = { Signer, Verifier };
