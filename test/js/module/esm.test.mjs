import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import * as zarvik from 'zarvik';
import { AhoCorasick, SignatureAlgorithmIdentifier } from 'zarvik';

const cjs = createRequire(import.meta.url)('zarvik');

test('ESM and CommonJS see the same exports', () => {
  for (const name of ['SignatureAlgorithmIdentifier', 'init', 'ZipReader', 'AhoCorasick', 'Signer', 'Verifier']) {
    assert.equal(zarvik[name], cjs[name], name);
  }
  assert.equal(SignatureAlgorithmIdentifier.Eddsa, 'Eddsa');
  assert.equal(AhoCorasick.withPatterns(['x']).isMatch('axb'), true);
});
