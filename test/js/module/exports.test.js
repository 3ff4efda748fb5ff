'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const zarvik = require('../../..');
const { assertThrowsModuleError } = require('../helpers.js');

const CLASSES = {
  ZipReader: { statics: ['withDestinationPath'], methods: ['viaBuffer'] },
  AhoCorasick: { statics: ['withPatterns'], methods: ['isMatch'] },
  Signer: { statics: ['fromPkcs8Der', 'fromPkcs8Pem'], methods: ['publicKey', 'signParts', 'signRaw'] },
  Verifier: { statics: ['fromSpkiDer', 'fromSpkiPem'], methods: ['verifyParts', 'verifyRaw'] },
};

test('exports the enum, then init, then the four classes', () => {
  const keys = Object.keys(zarvik);
  assert.deepEqual(keys.slice(0, 2), ['SignatureAlgorithmIdentifier', 'init']);
  assert.deepEqual([...keys.slice(2)].sort(), Object.keys(CLASSES).sort());
  assert.equal(typeof zarvik.init, 'function');
  assert.equal(zarvik.init.name, 'init');
});

test('the enum holds three read-only, hidden string members', () => {
  const { SignatureAlgorithmIdentifier: e } = zarvik;
  assert.deepEqual(Object.keys(e), []);
  assert.deepEqual(Object.getOwnPropertyNames(e), ['Mldsa44', 'Eddsa', 'Rsa2048_8192']);
  for (const name of ['Mldsa44', 'Eddsa', 'Rsa2048_8192']) {
    assert.equal(e[name], name);
    assert.deepEqual(Object.getOwnPropertyDescriptor(e, name), {
      value: name, writable: false, enumerable: false, configurable: false,
    });
  }
  assert.throws(() => { 'use strict'; e.Eddsa = 'x'; }, TypeError);
  assert.equal(e.Eddsa, 'Eddsa');
});

test('static factories are fixed and hidden; instance methods are ordinary', () => {
  for (const [name, { statics, methods }] of Object.entries(CLASSES)) {
    const cls = zarvik[name];
    assert.equal(typeof cls, 'function');
    for (const key of statics) {
      const d = Object.getOwnPropertyDescriptor(cls, key);
      assert.equal(typeof d.value, 'function', `${name}.${key}`);
      assert.deepEqual([d.writable, d.enumerable, d.configurable], [false, false, false], `${name}.${key}`);
    }
    assert.equal(Object.keys(cls).length, 0, `${name} has no enumerable statics`);
    assert.deepEqual(Object.keys(cls.prototype).sort(), [...methods].sort());
    for (const key of methods) {
      const d = Object.getOwnPropertyDescriptor(cls.prototype, key);
      assert.deepEqual([d.writable, d.enumerable, d.configurable], [true, true, true], `${name}#${key}`);
    }
  }
});

test('no class can be constructed with new', () => {
  for (const name of Object.keys(CLASSES)) {
    assertThrowsModuleError(() => new zarvik[name](), 'Class contains no `constructor`, can not new it!', undefined);
  }
});

test('a factory called detached from its class cannot make an instance', () => {
  const detached = zarvik.ZipReader.withDestinationPath;
  const error = assertThrowsModuleError(() => detached('dest'), 'Failed to create instance of class `ZipReader`', 'InvalidArg');
  assert.ok(error instanceof Error);
});

test('a subclass inherits the factory and gets instances of itself', () => {
  class Reader extends zarvik.ZipReader {}
  const reader = Reader.withDestinationPath('dest');
  assert.ok(reader instanceof Reader);
  assert.ok(reader instanceof zarvik.ZipReader);
  class Matcher extends zarvik.AhoCorasick {}
  const matcher = Matcher.withPatterns(['ab']);
  assert.ok(matcher instanceof Matcher);
  assert.equal(matcher.isMatch('xaby'), true);
});

test('a constructor that throws makes the factory throw that very exception', () => {
  const sentinel = new Error('from constructor');
  class Exploding extends zarvik.AhoCorasick {
    constructor() {
      super();
      throw sentinel;
    }
  }
  assert.throws(() => Exploding.withPatterns([]), (error) => error === sentinel);
});

test('methods refuse a this of another kind, naming their record type', () => {
  const matcher = zarvik.AhoCorasick.withPatterns(['a']);
  const reader = zarvik.ZipReader.withDestinationPath('d');
  const unwrapMessage = (record) => `Failed to unwrap exclusive reference of \`${record}\` type from napi value`;
  for (const self of [{}, undefined, reader, Object.create(zarvik.AhoCorasick.prototype)]) {
    assertThrowsModuleError(() => zarvik.AhoCorasick.prototype.isMatch.call(self, 'x'), unwrapMessage('JsAhoCorasick'), 'InvalidArg');
  }
  assertThrowsModuleError(() => zarvik.ZipReader.prototype.viaBuffer.call(matcher, Buffer.alloc(0)), unwrapMessage('JsZipReader'), 'InvalidArg');
});
