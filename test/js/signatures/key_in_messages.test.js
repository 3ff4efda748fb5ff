'use strict';
// A key given in the wrong place, or wrapped in something that is not a key
// argument, must never be copied into an error: logs keep messages.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { zarvik, keyPair } = require('./support.js');
const { assertThrowsModuleError } = require('../helpers.js');

const { Signer, Verifier } = zarvik;
const ALGORITHMS = ['Mldsa44', 'Eddsa', 'Rsa2048_8192'];

const keys = {
  ed25519: keyPair('ed25519'),
  rsa2048: keyPair('rsa', { modulusLength: 2048 }),
  mldsa44: keyPair('ml-dsa-44'),
};

// Every factory that takes a key, and which of its two arguments is a string.
const factories = [
  ['Signer.fromPkcs8Der', (a, b) => Signer.fromPkcs8Der(a, b), false],
  ['Signer.fromPkcs8Pem', (a, b) => Signer.fromPkcs8Pem(a, b), true],
  ['Signer.fromKeyObject', (a, b) => Signer.fromKeyObject(a, b), false],
  ['Verifier.fromSpkiDer', (a, b) => Verifier.fromSpkiDer(a, b), false],
  ['Verifier.fromSpkiPem', (a, b) => Verifier.fromSpkiPem(a, b), true],
  ['Verifier.fromKeyObject', (a, b) => Verifier.fromKeyObject(a, b), false],
];

// The ways a key text reaches an argument: as it is and in each wrapper.
const textShapes = [
  ['as text', (text) => text],
  ['{key: text}', (text) => ({ key: text })],
  ['[text]', (text) => [text]],
  ['new String(text)', (text) => new String(text)], // eslint-disable-line no-new-wrappers
  ['toJSON returning text', (text) => ({ toJSON() { return text; } })],
  ['Proxy of a toJSON object', (text) => new Proxy({ toJSON() { return text; } }, {})],
  ['Proxy of {key: text}', (text) => new Proxy({ key: text }, {})],
];
const derShapes = [
  ['{key: der}', (der) => ({ key: der })],
  ['[der]', (der) => [der]],
  ['toJSON returning der', (der) => ({ toJSON() { return der; } })],
  ['{key: Uint8Array}', (der) => ({ key: new Uint8Array(der) })],
];

// A key argument the factory takes, so that the algorithm's place is the one
// that fails (fromKeyObject checks its KeyObject first).
function goodKey(factory, der, pem) {
  if (factory.endsWith('KeyObject')) return factory.startsWith('Signer') ? keys.ed25519.privateKey : keys.ed25519.publicKey;
  return factory.endsWith('Pem') ? pem : der;
}

const WINDOW_TEXT = 33;
const WINDOW_BYTES = 8;

// Every run of 8 bytes of the DER, as hex, to compare byte runs found in a text.
function byteWindows(der) {
  const windows = new Set();
  for (let i = 0; i + WINDOW_BYTES <= der.length; i++) windows.add(der.subarray(i, i + WINDOW_BYTES).toString('hex'));
  return windows;
}

function textWindows(texts) {
  const windows = new Set();
  for (const text of texts) for (let i = 0; i + WINDOW_TEXT <= text.length; i++) windows.add(text.slice(i, i + WINDOW_TEXT));
  return windows;
}

// The byte strings a text could spell: its characters taken as bytes, hex
// runs (plain or spaced), decimal lists and Base64 runs at every alignment.
function byteRunsIn(text) {
  const runs = [];
  for (const m of text.match(/[\u0000-\u00ff]+/g) ?? []) runs.push(Buffer.from(m, 'latin1'));
  for (const m of text.match(/[0-9a-f]{2}(?:[ :]?[0-9a-f]{2})+/gi) ?? []) runs.push(Buffer.from(m.replace(/[ :]/g, ''), 'hex'));
  for (const m of text.match(/[0-9a-f]{17,}/gi) ?? []) runs.push(Buffer.from(m.slice(1), 'hex'));
  for (const m of text.match(/\d+(?:, ?\d+)+/g) ?? []) runs.push(Buffer.from(m.split(/, ?/).map(Number).filter((n) => n < 256)));
  for (const m of text.match(/[A-Za-z0-9+/_-]{11,}/g) ?? []) {
    for (let offset = 0; offset < 4; offset++) runs.push(Buffer.from(m.slice(offset), 'base64'));
  }
  return runs;
}

// The texts an error carries: each own property, and its cause's.
function textsOf(error, seen = new Set()) {
  if (error === null || typeof error !== 'object' || seen.has(error)) return [String(error)];
  seen.add(error);
  const texts = [];
  for (const name of Reflect.ownKeys(error)) {
    const value = error[name];
    texts.push(...(typeof value === 'object' && value !== null ? textsOf(value, seen) : [String(value)]));
  }
  return texts;
}

function assertNoKeyIn(error, secret, label) {
  assert.ok(error instanceof Error, `${label}: expected an Error, got ${error}`);
  for (const text of textsOf(error)) {
    for (let i = 0; i + WINDOW_TEXT <= text.length; i++) {
      assert.ok(!secret.texts.has(text.slice(i, i + WINDOW_TEXT)), `${label}: key text in ${JSON.stringify(text.slice(0, 200))}`);
    }
    for (const run of byteRunsIn(text)) {
      for (let i = 0; i + WINDOW_BYTES <= run.length; i++) {
        assert.ok(!secret.bytes.has(run.subarray(i, i + WINDOW_BYTES).toString('hex')), `${label}: key bytes in ${JSON.stringify(text.slice(0, 200))}`);
      }
    }
  }
}

function thrownBy(fn) {
  try {
    fn();
  } catch (error) {
    return error;
  }
  return undefined;
}

test('no error of a key factory carries the key it was given in the wrong place', () => {
  let errors = 0;
  for (const [keyName, pair] of Object.entries(keys)) {
    for (const [form, der, pem] of [['PKCS#8', pair.pkcs8, pair.pkcs8Pem], ['SPKI', pair.spki, pair.spkiPem]]) {
      const texts = [pem, der.toString('base64'), der.toString('hex')];
      const secret = { texts: textWindows(texts), bytes: byteWindows(der) };
      const values = [];
      for (const text of texts) for (const [shape, wrap] of textShapes) values.push([`${shape} (${text.slice(0, 5)}…)`, () => wrap(text)]);
      for (const [shape, wrap] of derShapes) values.push([shape, () => wrap(der)]);
      for (const [factory, call, secondIsText] of factories) {
        for (const [shape, make] of values) {
          const label = `${factory} ${keyName} ${form} ${shape}`;
          // In the algorithm's place, the key argument a good one.
          const first = thrownBy(() => call(make(), goodKey(factory, der, pem)));
          assertNoKeyIn(first, secret, `${label} as algorithm`);
          errors++;
          // In the key's place, under each algorithm; a string where a
          // string belongs may be a good key, which throws nothing.
          for (const algorithm of ALGORITHMS) {
            const second = thrownBy(() => call(algorithm, make()));
            if (second === undefined) {
              assert.ok(secondIsText && shape.startsWith('as text'), `${label}: accepted`);
              continue;
            }
            assertNoKeyIn(second, secret, `${label} as key under ${algorithm}`);
            errors++;
          }
        }
      }
    }
  }
  assert.ok(errors > 1500, `only ${errors} errors tried`);
});

test('a key in the algorithm\'s place is named by its length', () => {
  const pem = keys.ed25519.pkcs8Pem;
  const mismatch = `value of ${pem.length} characters does not match any variant of enum \`SignatureAlgorithmIdentifier\``;
  assertThrowsModuleError(() => Signer.fromPkcs8Pem(pem, 'Eddsa'), mismatch, 'InvalidArg');
  assertThrowsModuleError(() => Signer.fromKeyObject(pem, keys.ed25519.privateKey), mismatch, 'InvalidArg');
  assertThrowsModuleError(() => Verifier.fromKeyObject(pem, keys.ed25519.publicKey), mismatch, 'InvalidArg');
  const inEnum = (description) => 'Failed to convert napi value into enum `SignatureAlgorithmIdentifier`. StringExpected, '
    + `Failed to convert JavaScript value \`${description}\` into a string`;
  const der = keys.ed25519.pkcs8;
  const cases = [
    [{ key: pem }, 'Object {1 key: "key"}'],
    [[pem], 'Object [1 item]'],
    [new String(pem), `Object string of ${pem.length} characters`], // eslint-disable-line no-new-wrappers
    [{ toJSON() { return pem; } }, `Object string of ${pem.length} characters`],
    [new Proxy({ toJSON() { return pem; } }, {}), `Object string of ${pem.length} characters`],
    [{ key: der }, 'Object {1 key: "key"}'],
    [{ key: pem, format: 'pem', type: 'pkcs8', passphrase: 'x', extra: 1 }, 'Object {5 keys: "key", "format", "type", "passphrase", ...}'],
  ];
  for (const [value, description] of cases) {
    assertThrowsModuleError(() => Verifier.fromSpkiDer(value, der), inEnum(description), 'StringExpected');
  }
  // Texts of short values are as they always were.
  assertThrowsModuleError(() => Signer.fromPkcs8Der('eddsa', der),
    'value `"eddsa"` does not match any variant of enum `SignatureAlgorithmIdentifier`', 'InvalidArg');
  assertThrowsModuleError(() => Signer.fromPkcs8Der('Ed\nsa', der),
    'value `"Ed\\nsa"` does not match any variant of enum `SignatureAlgorithmIdentifier`', 'InvalidArg');
  assertThrowsModuleError(() => Signer.fromPkcs8Der(new String('Eddsa'), der), inEnum('Object "Eddsa"'), 'StringExpected'); // eslint-disable-line no-new-wrappers
  assertThrowsModuleError(() => Signer.fromPkcs8Der({}, der), inEnum('Object {}'), 'StringExpected');
  assertThrowsModuleError(() => Signer.fromPkcs8Pem('Eddsa', {}), 'Failed to convert JavaScript value `Object {}` into a string', 'StringExpected');
});

test('what script throws while a value is described reaches the caller as itself, read once', () => {
  const pem = keys.rsa2048.pkcs8Pem;
  const sentinel = new Error('thrown by script');
  const throwing = [
    ['getter', () => ({ get key() { throw sentinel; } })],
    ['toJSON', () => ({ toJSON() { throw sentinel; } })],
    ['get trap', () => new Proxy({ key: pem }, { get() { throw sentinel; } })],
    ['ownKeys trap', () => new Proxy({ key: pem }, { ownKeys() { throw sentinel; } })],
    ['nested getter', () => [{ get key() { throw sentinel; } }]],
  ];
  for (const [factory, call, secondIsText] of factories) {
    for (const [what, make] of throwing) {
      assert.throws(() => call(make(), goodKey(factory, keys.rsa2048.pkcs8, pem)), (error) => error === sentinel, `${factory} ${what} as algorithm`);
      if (secondIsText) assert.throws(() => call('Rsa2048_8192', make()), (error) => error === sentinel, `${factory} ${what} as key`);
    }
  }
  // A replaced JSON.stringify that throws, too.
  const original = JSON.stringify;
  JSON.stringify = () => { throw sentinel; };
  try {
    assert.throws(() => Signer.fromPkcs8Pem({ key: pem }, pem), (error) => error === sentinel);
  } finally {
    JSON.stringify = original;
  }
  // The description is built from what stringify returned: a getter runs once.
  let reads = 0;
  const counted = { get key() { reads++; return pem; } };
  assertThrowsModuleError(() => Signer.fromPkcs8Pem('Rsa2048_8192', counted),
    'Failed to convert JavaScript value `Object {1 key: "key"}` into a string', 'StringExpected');
  assert.equal(reads, 1);
});

test('a replaced JSON.stringify cannot put a key into the message either', () => {
  const pem = keys.ed25519.pkcs8Pem;
  const original = JSON.stringify;
  try {
    JSON.stringify = () => pem;
    assertThrowsModuleError(() => Signer.fromPkcs8Pem('Eddsa', {}), `Failed to convert JavaScript value \`Object of ${pem.length} characters\` into a string`, 'StringExpected');
    JSON.stringify = () => ({ toString() { return pem; } });
    assertThrowsModuleError(() => Signer.fromPkcs8Pem('Eddsa', {}), `Failed to convert JavaScript value \`Object of ${pem.length} characters\` into a string`, 'StringExpected');
    // Text that is not JSON, cut off or nested past any stack, is only measured.
    for (const text of ['{"a":', '"\\u12', '"\\', '[1,]', '{"a" 1}', '{"a":1}}', '"\\x"', '"a\u0001"', '[' + pem, '['.repeat(1e6), '{"a":'.repeat(1e5)]) {
      JSON.stringify = () => text;
      assertThrowsModuleError(() => Signer.fromPkcs8Pem('Eddsa', {}), `Failed to convert JavaScript value \`Object of ${text.length} characters\` into a string`, 'StringExpected');
    }
  } finally {
    JSON.stringify = original;
  }
});

test('the command line names a key given as --alg by its length', () => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'zarvik-alg-'));
  try {
    const pem = keys.ed25519.pkcs8Pem;
    fs.writeFileSync(path.join(scratch, 'key.pem'), pem);
    fs.writeFileSync(path.join(scratch, 'doc.txt'), 'a document\n');
    const cli = path.resolve(__dirname, '../../../bin/zarvik.js');
    const r = spawnSync(process.execPath, [cli, 'sign', '--alg', pem, '--key', 'key.pem', 'doc.txt'], { cwd: scratch });
    assert.equal(r.status, 2);
    assert.equal(r.stderr.toString(),
      `zarvik: value of ${pem.length} characters does not match any variant of enum \`SignatureAlgorithmIdentifier\` (InvalidArg)\n`);
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});
