'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { AhoCorasick } = require('../../..');

// The oracle: does any pattern occur in the text, compared as UTF-8 bytes?
function naiveIsMatch(patterns, text) {
  const haystack = Buffer.from(text, 'utf8');
  return patterns.some((p) => haystack.includes(Buffer.from(p, 'utf8')));
}

test('named cases', () => {
  const cases = [
    [[], ['', 'a', 'anything'], false],
    [[''], ['', 'a'], true],
    [['abc'], [''], false],
    [['abc'], ['xxabcxx'], true],
    [['abc'], ['ABC', 'ab', 'bc', 'acb'], false],
    [['he', 'hers'], ['ushers', 'he'], true],
    [['he', 'hers'], ['h', 'her'.slice(0, 1)], false],
    [['abc', 'abc', 'abc'], ['zabcz'], true],
    [['abcd', 'bcx'], ['abcx'], true],            // failure link from a deep state
    [['aaab'], ['aaaab'], true],                  // restart inside a partial match
    [['longer than the text'], ['short'], false],
    [['é'], ['caf\u00e9'], true],
    [['é'], ['cafe\u0301'], false],               // decomposed form is other bytes
    [['\u0301'], ['cafe\u0301'], true],
    [['日本'], ['今日は日本語'], true],
    [['😀'], ['smile 😀!'], true],
    [['\u{10FFFF}'], ['\u{10FFFE}'], false],
  ];
  for (const [patterns, texts, expected] of cases) {
    const m = AhoCorasick.withPatterns(patterns);
    for (const text of texts) {
      assert.equal(m.isMatch(text), expected, `${JSON.stringify(patterns)} in ${JSON.stringify(text)}`);
    }
  }
});

test('isMatch converts its argument like any text', () => {
  const m = AhoCorasick.withPatterns(['a']);
  assert.throws(() => m.isMatch(), { code: 'StringExpected', message: 'Failed to convert JavaScript value `Undefined` into a string' });
  assert.throws(() => m.isMatch(97), { code: 'StringExpected' });
  assert.throws(() => m.isMatch(Buffer.from('a')), { code: 'StringExpected' });
});

// A small deterministic generator so failures reproduce.
function rng(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

test('agrees with the naive search on random sets, texts of every length', () => {
  const alphabets = ['ab', 'abc', 'abcd\u00e9', 'xyz\u65e5\u672c'];
  const random = rng(12345);
  const pick = (s) => s[Math.floor(random() * s.length)];
  const word = (alphabet, max) => Array.from({ length: Math.floor(random() * (max + 1)) }, () => pick(alphabet)).join('');
  for (let round = 0; round < 400; round++) {
    const alphabet = alphabets[round % alphabets.length];
    const count = Math.floor(random() * 12);
    const patterns = Array.from({ length: count }, () => word(alphabet, round % 5 === 0 ? 1 : 6))
      .filter((p, i) => p.length > 0 || i % 7 === 3);
    const m = AhoCorasick.withPatterns(patterns);
    for (let t = 0; t < 20; t++) {
      const text = word(alphabet, 40);
      assert.equal(m.isMatch(text), naiveIsMatch(patterns, text), `${JSON.stringify(patterns)} in ${JSON.stringify(text)}`);
    }
  }
});

test('long texts take the heap path and keep their answers', () => {
  const random = rng(99);
  const tokens = Array.from({ length: 2000 }, () => Math.floor(random() * 1e9).toString(36) + 'q');
  const m = AhoCorasick.withPatterns(tokens);
  const filler = 'lorem ipsum dolor sit amet '.repeat(1000);   // no 'q' at all
  assert.equal(m.isMatch(filler), false);
  assert.equal(m.isMatch(filler + tokens[1234]), true);
  assert.equal(m.isMatch(tokens[7] + filler), true);
  // Around the stack buffer's size, with a multi-byte character on the edge.
  for (let n = 4080; n < 4100; n++) {
    const text = 'a'.repeat(n) + '日本' + tokens[5];
    assert.equal(m.isMatch(text), true, `length ${n}`);
    assert.equal(m.isMatch('a'.repeat(n) + '日本'), false, `length ${n}`);
  }
});

test('a long text never sees the bytes of an earlier, longer one', () => {
  const m = AhoCorasick.withPatterns(['needle']);
  assert.equal(m.isMatch('a'.repeat(9000) + 'needle'), true);
  // The conversion buffer is reused: only this call's bytes may be searched.
  assert.equal(m.isMatch('a'.repeat(8998)), false);
  assert.equal(m.isMatch('a'.repeat(9003)), false);
  assert.equal(m.isMatch('\u00e9'.repeat(5000)), false);
  assert.equal(m.isMatch('\u00e9'.repeat(5000) + 'needle'), true);
});

test('huge pattern sets build or fail with a module error, never crash', () => {
  const attempt = (patterns, probe) => {
    try {
      const m = AhoCorasick.withPatterns(patterns);
      assert.equal(m.isMatch(probe), true);
    } catch (error) {
      assert.equal(error.code, 'GenericFailure');
    }
  };
  const many = Array.from({ length: 1_000_000 }, (_, i) => `k${i.toString(36)}z`);
  attempt(many, 'xx k2n9cz xx');
  attempt(['x'.repeat(100 * 1024 * 1024)], 'x'.repeat(100 * 1024 * 1024));
});
