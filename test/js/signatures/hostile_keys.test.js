'use strict';
// Damaged keys of every kind: truncated, over-long and bit-flipped DER and
// PEM. Each either still reads (a flip inside a key's value can leave a valid
// key) or fails with one of the readers' own texts and code "InvalidArg";
// nothing crashes and nothing else escapes.
const test = require('node:test');
const assert = require('node:assert/strict');
const { zarvik, keyPair } = require('./support.js');

const { Signer, Verifier } = zarvik;

const PKCS8_REASONS = /^(InvalidEncoding|WrongAlgorithm|Unspecified|TooSmall|TooLarge|UnexpectedError)$/;
const SPKI_REASONS = /^(ASN\.1 error: .+|could not parse public key from SPKI)$/;
const PEM_REASONS = /^(PEM preamble contains invalid data \(NUL byte\)|PEM type label invalid|PEM error in post-encapsulation boundary|PEM Base64 error: invalid Base64 (encoding|length)|PEM headers disallowed by RFC7468)$/;

function damaged(bytes) {
  const out = [];
  for (let cut = 0; cut < bytes.length; cut += Math.max(1, bytes.length >> 5)) out.push(bytes.subarray(0, cut));
  out.push(Buffer.concat([bytes, Buffer.from([0])]), Buffer.concat([bytes, bytes]));
  for (let i = 0; i < 64; i++) {
    const flipped = Buffer.from(bytes);
    const at = (i * 7919) % bytes.length;
    flipped[at] ^= 1 << (i % 8);
    out.push(flipped);
  }
  return out;
}

function expectReadOrFault(read, reasons) {
  try {
    read();
  } catch (error) {
    assert.ok(error instanceof Error);
    assert.equal(error.code, 'InvalidArg', error.message);
    assert.match(error.message, reasons);
  }
}

const KINDS = [
  ['Eddsa', 'ed25519', {}],
  ['Rsa2048_8192', 'rsa', { modulusLength: 2048 }],
  ['Mldsa44', 'ml-dsa-44', {}],
];

for (const [algorithm, type, options] of KINDS) {
  test(`damaged ${type} keys fail with their texts`, () => {
    const keys = keyPair(type, options);
    for (const bytes of damaged(keys.pkcs8)) expectReadOrFault(() => Signer.fromPkcs8Der(algorithm, bytes), PKCS8_REASONS);
    for (const bytes of damaged(keys.spki)) expectReadOrFault(() => Verifier.fromSpkiDer(algorithm, bytes), SPKI_REASONS);
    for (const pem of [keys.pkcs8Pem, keys.spkiPem]) {
      const text = Buffer.from(pem);
      for (const bytes of damaged(text)) {
        const broken = bytes.toString('latin1');
        expectReadOrFault(() => Verifier.fromSpkiPem(algorithm, broken), new RegExp(`${PEM_REASONS.source}|${SPKI_REASONS.source}`));
        expectReadOrFault(() => Signer.fromPkcs8Pem(algorithm, broken), new RegExp(`${PEM_REASONS.source}|${PKCS8_REASONS.source}`));
      }
    }
  });
}
