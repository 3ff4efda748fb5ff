'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { AhoCorasick, ZipReader, init, Signer } = require('../../..');
const { assertThrowsModuleError } = require('../helpers.js');

const textError = (description) => `Failed to convert JavaScript value \`${description}\` into a string`;

test('a value where a text is needed is described in the message', () => {
  const cases = [
    [undefined, 'Undefined'],
    [null, 'Null'],
    [42, 'Number 42 '],
    [1.5, 'Number 1.5 '],
    [true, 'Boolean true '],
    [10n, 'BigInt 10 '],
    [Symbol('s'), 'Symbol'],
    [{ a: [1, 'x'] }, 'Object {"a":[1,"x"]}'],
    [[1, 2], 'Object [1,2]'],
    [function f() {}, 'function f(..) '],
    [(() => function () {})(), 'function anonymous(..) '],
  ];
  for (const [value, description] of cases) {
    assertThrowsModuleError(() => ZipReader.withDestinationPath(value), textError(description), 'StringExpected');
  }
  assertThrowsModuleError(() => ZipReader.withDestinationPath(), textError('Undefined'), 'StringExpected');
});

test('an object JSON.stringify cannot render makes the call throw that very exception', () => {
  const cyclic = {};
  cyclic.self = cyclic;
  let fromStringify;
  try {
    JSON.stringify(cyclic);
  } catch (error) {
    fromStringify = error;
  }
  assert.ok(fromStringify instanceof TypeError);
  const sentinel = new Error('toJSON says no');
  const throwing = { toJSON() { throw sentinel; } };
  assert.throws(() => ZipReader.withDestinationPath(throwing), (error) => error === sentinel);
  assert.throws(() => AhoCorasick.withPatterns([throwing]), (error) => error === sentinel);
  assert.throws(() => ZipReader.withDestinationPath(cyclic), (error) => error instanceof TypeError && !('code' in error));
  const thrownString = { toJSON() { throw 'plain text'; } };
  assertThrowsModuleError(() => ZipReader.withDestinationPath(thrownString), 'plain text', 'GenericFailure');
});

test('binary data is described by kind and size, never by its bytes', () => {
  const secret = Buffer.from('-----BEGIN PRIVATE KEY-----\nsecret bytes\n');
  const backing = new ArrayBuffer(24);
  const cases = [
    [secret, `Object Buffer(${secret.length} bytes)`],
    [Buffer.alloc(1, 7), 'Object Buffer(1 byte)'],
    [new Uint8Array([1, 2, 3]), 'Object Uint8Array(3 bytes)'],
    [new Float64Array(2), 'Object Float64Array(16 bytes)'],
    [new BigUint64Array(1), 'Object BigUint64Array(8 bytes)'],
    [new Uint16Array(backing, 2, 3), 'Object Uint16Array(6 bytes)'],
    [new DataView(backing, 4), 'Object DataView(20 bytes)'],
    [backing, 'Object ArrayBuffer(24 bytes)'],
    [new Uint8Array(0), 'Object Uint8Array(0 bytes)'],
  ];
  for (const [value, description] of cases) {
    assertThrowsModuleError(() => ZipReader.withDestinationPath(value), textError(description), 'StringExpected');
  }
  // The same rule wherever a text is converted: a PEM passed as a Buffer.
  assert.throws(() => Signer.fromPkcs8Pem('Eddsa', secret), (error) => {
    assert.equal(error.message, textError(`Object Buffer(${secret.length} bytes)`));
    assert.ok(!error.message.includes('secret') && !error.message.includes('45,45'));
    return true;
  });
  // A plain object keeps its JSON text, even one that looks like a Buffer's.
  assertThrowsModuleError(() => ZipReader.withDestinationPath({ type: 'Buffer', data: [1] }),
    textError('Object {"type":"Buffer","data":[1]}'), 'StringExpected');
});

test('an exception thrown while describing an enum argument reaches the caller as itself', () => {
  const sentinel = new Error('toJSON says no');
  const throwing = { toJSON() { throw sentinel; } };
  assert.throws(() => Signer.fromPkcs8Der(throwing, Buffer.alloc(0)), (error) => error === sentinel);
  const cyclic = {};
  cyclic.self = cyclic;
  assert.throws(() => Signer.fromPkcs8Der(cyclic, Buffer.alloc(0)), (error) => error instanceof TypeError && !('code' in error));
  // A thrown non-Error becomes an Error carrying its text, not the enum's message.
  assertThrowsModuleError(() => Signer.fromPkcs8Der({ toJSON() { throw 'plain text'; } }, Buffer.alloc(0)), 'plain text', 'GenericFailure');
});

test('init converts its argument as an unsigned 32-bit number, nothing else', () => {
  const cases = [['4', 'String'], [undefined, 'Undefined'], [null, 'Null'], [{}, 'Object'], [true, 'Boolean'], [5n, 'BigInt'], [() => 1, 'Function'], [Symbol('x'), 'Symbol']];
  for (const [value, type] of cases) {
    assertThrowsModuleError(() => init(value), `Failed to convert a JavaScript value of type ${type} into an unsigned 32-bit integer`, 'NumberExpected');
  }
});

test('arrays: the array itself, then each element in order', () => {
  assertThrowsModuleError(() => AhoCorasick.withPatterns('abc'), 'Failed to get Array length', 'ArrayExpected');
  assertThrowsModuleError(() => AhoCorasick.withPatterns(), 'Failed to get Array length', 'ArrayExpected');
  assertThrowsModuleError(() => AhoCorasick.withPatterns(['a', 1]), textError('Number 1 '), 'StringExpected');
  // A hole reads as undefined.
  assertThrowsModuleError(() => AhoCorasick.withPatterns(['a', , 'b']), textError('Undefined'), 'StringExpected'); // eslint-disable-line no-sparse-arrays
  const sentinel = new Error('getter');
  const withGetter = ['a'];
  Object.defineProperty(withGetter, 1, { get() { throw sentinel; } });
  assert.throws(() => AhoCorasick.withPatterns(withGetter), (error) => error === sentinel);
});

test('texts keep embedded NUL characters and are compared as UTF-8 bytes', () => {
  const m = AhoCorasick.withPatterns(['a\0b']);
  assert.equal(m.isMatch('xa\0by'), true);
  assert.equal(m.isMatch('ab'), false);
  assert.equal(m.isMatch('a'), false);
});

test('the algorithm enum is matched exactly', () => {
  const mismatch = (text) => `value \`${text}\` does not match any variant of enum \`SignatureAlgorithmIdentifier\``;
  const cases = [
    ['eddsa', '"eddsa"'],
    [' Eddsa', '" Eddsa"'],
    ['', '""'],
    ['say "hi"\\\n\t\u0001', '"say \\"hi\\"\\\\\\n\\t\\u{1}"'],
  ];
  for (const [text, quoted] of cases) {
    assertThrowsModuleError(() => Signer.fromPkcs8Der(text, Buffer.alloc(0)), mismatch(quoted), 'InvalidArg');
  }
  assertThrowsModuleError(() => Signer.fromPkcs8Der(1, Buffer.alloc(0)),
    'Failed to convert napi value into enum `SignatureAlgorithmIdentifier`. StringExpected, ' + textError('Number 1 '), 'StringExpected');
});

test('a message shows strings of up to 32 UTF-16 units and descriptions of up to 64 characters', () => {
  const mismatch = (shown) => `value ${shown} does not match any variant of enum \`SignatureAlgorithmIdentifier\``;
  const enumCases = [
    ['x'.repeat(32), `\`"${'x'.repeat(32)}"\``],
    ['x'.repeat(33), 'of 33 characters'],
    // Units as JavaScript counts them: an emoji is two.
    ['\u{1F600}'.repeat(16), `\`"${'\u{1F600}'.repeat(16)}"\``],
    ['a' + '\u{1F600}'.repeat(16), 'of 33 characters'],
    // Counted before escaping.
    ['\n'.repeat(32), `\`"${'\\n'.repeat(32)}"\``],
    ['\n'.repeat(33), 'of 33 characters'],
  ];
  for (const [text, shown] of enumCases) {
    assertThrowsModuleError(() => Signer.fromPkcs8Der(text, Buffer.alloc(0)), mismatch(shown), 'InvalidArg');
  }
  const k32 = 'k'.repeat(32);
  const k33 = 'k'.repeat(33);
  const named = (name) => Object.defineProperty(function () {}, 'name', { value: name });
  const cases = [
    [new String('x'.repeat(32)), `Object "${'x'.repeat(32)}"`], // eslint-disable-line no-new-wrappers
    [new String('x'.repeat(33)), 'Object string of 33 characters'], // eslint-disable-line no-new-wrappers
    [{ v: 'x'.repeat(32) }, `Object {"v":"${'x'.repeat(32)}"}`],
    [{ v: 'x'.repeat(33) }, 'Object {1 key: "v"}'],
    [{ [k32]: 1 }, `Object {"${k32}":1}`],
    [{ [k33]: 1 }, 'Object {1 key: (33 characters)}'],
    [{ [k32]: 'x'.repeat(33), [k33]: 2 }, `Object {2 keys: "${k32}", (33 characters)}`],
    [{ [k32]: { deeper: 'x'.repeat(40) } }, `Object {1 key: "${k32}"}`],
    [10n ** 31n, `BigInt ${10n ** 31n} `],
    [10n ** 32n, 'BigInt of 33 characters'],
    [named('f'.repeat(32)), `function ${'f'.repeat(32)}(..) `],
    [named('f'.repeat(33)), 'function with a name of 33 characters'],
    // 64 characters in all, "Object " included, counted after escaping.
    [new Array(28).fill(1), `Object [${new Array(28).fill(1)}]`],
    [[11, ...new Array(27).fill(1)], 'Object [28 items]'],
    [new String('\u0001'.repeat(9)), `Object "${'\\u0001'.repeat(9)}"`], // eslint-disable-line no-new-wrappers
    [new String('\u0001'.repeat(10)), 'Object string of 10 characters'], // eslint-disable-line no-new-wrappers
    [['a', 'b'], 'Object ["a","b"]'],
    [new Proxy({ a: 1 }, {}), 'Object {"a":1}'],
    [{ toJSON() { return 'short'; } }, 'Object "short"'],
    [{ toJSON() { return undefined; } }, 'Object undefined'],
    // Bytes are never shown, however few: a Buffer or a typed array inside
    // an object, a typed array from toJSON.
    [{ k: Buffer.from([1]) }, 'Object {1 key: "k"}'],
    [[new Uint8Array(1)], 'Object [1 item]'],
    [{ toJSON() { return Buffer.from([1, 2]); } }, 'Object {2 keys: "0", "1"}'],
    [{ a: 1, b: 2, c: 3, d: 4, e: 'x'.repeat(50) }, 'Object {5 keys: "a", "b", "c", "d", ...}'],
    [{ 'say "hi"\n': 'x'.repeat(40) }, 'Object {1 key: "say \\"hi\\"\\n"}'],
  ];
  for (const [value, description] of cases) {
    assertThrowsModuleError(() => ZipReader.withDestinationPath(value), textError(description), 'StringExpected');
  }
});
