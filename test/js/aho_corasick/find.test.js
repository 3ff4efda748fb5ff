'use strict';
// Which pattern matched where, over bytes, texts and streams, against a
// naive search that tries every pattern at every offset.
const test = require('node:test');
const assert = require('node:assert/strict');
const { AhoCorasick } = require('../../../lib/index.js');

// Leftmost-first, non-overlapping: the leftmost start, then the pattern
// listed first; the next search begins at the match's end; an empty match
// is reported once per offset.
function naiveAll(patterns, bytes) {
  const encoded = patterns.map((p) => Buffer.from(p));
  const out = [];
  let pos = 0;
  let emptyAt = -1;
  while (pos <= bytes.length) {
    let found = null;
    for (let s = pos; s <= bytes.length && !found; s++) {
      for (let i = 0; i < encoded.length; i++) {
        const p = encoded[i];
        if (p.length === 0 && s === emptyAt) continue;
        if (s + p.length <= bytes.length && bytes.subarray(s, s + p.length).equals(p)) {
          found = { pattern: i, start: s, end: s + p.length };
          break;
        }
      }
    }
    if (!found) break;
    out.push(found);
    if (found.start === found.end) emptyAt = found.start;
    pos = found.end;
  }
  return out;
}

function random(seed) {
  let x = seed >>> 0 || 1;
  return (n) => {
    x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
    return x % n;
  };
}

function randomString(rand, alphabet, max) {
  let s = '';
  for (let n = rand(max + 1); n > 0; n--) s += alphabet[rand(alphabet.length)];
  return s;
}

function chunked(rand, bytes, oneByte) {
  const chunks = [];
  for (let i = 0; i < bytes.length;) {
    const n = oneByte ? 1 : 1 + rand(Math.max(1, bytes.length));
    chunks.push(bytes.subarray(i, i + n));
    i += n;
  }
  if (rand(3) === 0) chunks.splice(rand(chunks.length + 1), 0, Buffer.alloc(0));
  return chunks;
}

test('the table of named cases', () => {
  const cases = [
    [['he', 'hers', 'she'], 'ushers', { pattern: 2, start: 1, end: 4 }],
    [['hers', 'he'], 'hers', { pattern: 0, start: 0, end: 4 }],
    [['he', 'hers'], 'hers', { pattern: 0, start: 0, end: 2 }],
    [['b', 'abc'], 'abc', { pattern: 1, start: 0, end: 3 }],
    [['abc', 'abc'], 'xabc', { pattern: 0, start: 1, end: 4 }],
    [['x', ''], 'abc', { pattern: 1, start: 0, end: 0 }],
    [['abc'], 'ABC', null],
    [[], '', null],
  ];
  for (const [patterns, text, expected] of cases) {
    const m = AhoCorasick.withPatterns(patterns);
    assert.deepEqual(m.findFirst(text), expected, `${patterns} in ${text}`);
    assert.deepEqual(m.findFirst(Buffer.from(text)), expected);
    assert.deepEqual(m.findFirst(new Uint8Array(Buffer.from(text))), expected);
  }
});

test('findFirst and findAll agree with the naive search on random sets', () => {
  const rand = random(7);
  for (let round = 0; round < 400; round++) {
    const patterns = Array.from({ length: rand(8) }, () => randomString(rand, 'abc', 4));
    if (rand(10) === 0) patterns.push('');
    const text = Buffer.from(randomString(rand, 'abcd', 40));
    const m = AhoCorasick.withPatterns(patterns);
    const expected = naiveAll(patterns, text);
    const label = JSON.stringify([patterns, text.toString()]);
    assert.deepEqual([...m.findAll(text)], expected, label);
    assert.deepEqual(m.findFirst(text), expected[0] ?? null, label);
    assert.equal(m.isMatchBytes(text), expected.length > 0, label);
    // A string's offsets are the same here: the text is ASCII.
    assert.deepEqual([...m.findAll(text.toString())], expected, label);
  }
});

test('string offsets are UTF-16 code units, byte offsets bytes', () => {
  const m = AhoCorasick.withPatterns(['é', '😀x', 'z']);
  const text = 'aé😀xz';
  assert.deepEqual([...m.findAll(text)], [
    { pattern: 0, start: 1, end: 2 }, { pattern: 1, start: 2, end: 5 }, { pattern: 2, start: 5, end: 6 },
  ]);
  for (const match of m.findAll(text)) assert.ok(['é', '😀x', 'z'].includes(text.slice(match.start, match.end)));
  assert.deepEqual([...m.findAll(Buffer.from(text))], [
    { pattern: 0, start: 1, end: 3 }, { pattern: 1, start: 3, end: 8 }, { pattern: 2, start: 8, end: 9 },
  ]);
  // An empty pattern matches between characters, never inside one.
  const empty = AhoCorasick.withPatterns(['']);
  assert.deepEqual([...empty.findAll('é😀')].map((x) => x.start), [0, 1, 3]);
});

test('a scanner over any chunking finds what one whole search finds', () => {
  const rand = random(99);
  for (let round = 0; round < 300; round++) {
    const patterns = Array.from({ length: 1 + rand(6) }, () => randomString(rand, 'ab', 6));
    if (rand(12) === 0) patterns.push('');
    const text = Buffer.from(randomString(rand, 'abc', 60));
    const m = AhoCorasick.withPatterns(patterns);
    const whole = [...m.findAll(text)];
    for (const oneByte of [true, false]) {
      const scanner = m.scanner();
      const streamed = [];
      for (const chunk of chunked(rand, text, oneByte)) streamed.push(...scanner.write(chunk));
      streamed.push(...scanner.end());
      assert.deepEqual(streamed, whole, JSON.stringify([patterns, text.toString(), oneByte]));
      const tester = m.scanner();
      let any = tester.test(Buffer.alloc(0));
      for (const chunk of chunked(rand, text, oneByte)) any = tester.test(chunk);
      assert.equal(any, m.isMatchBytes(text), JSON.stringify([patterns, text.toString(), oneByte, "test"]));
    }
  }
});

test('a match spanning many chunks, and chunks reused by the caller', () => {
  const m = AhoCorasick.withPatterns(['needle-in-the-haystack', 'hay']);
  const text = Buffer.from('xx needle-in-the-haystack yy hay');
  const scanner = m.scanner();
  const got = [];
  const reused = Buffer.alloc(1);
  for (const byte of text) {
    reused[0] = byte;
    got.push(...scanner.write(reused));
  }
  got.push(...scanner.end());
  assert.deepEqual(got, [{ pattern: 0, start: 3, end: 25 }, { pattern: 1, start: 29, end: 32 }]);
});

test('argument errors, scanner misuse, and the enumerable members of the class unchanged', () => {
  const m = AhoCorasick.withPatterns(['a']);
  assert.deepEqual(Object.keys(AhoCorasick.prototype), ['isMatch']);
  assert.throws(() => m.isMatch(Buffer.from('a')), { code: 'StringExpected' });
  assert.throws(() => m.isMatchBytes('a'), { code: 'InvalidArg', message: 'The argument must be a Buffer or a Uint8Array' });
  assert.throws(() => m.isMatchBytes(new Uint16Array(2)), { code: 'InvalidArg' });
  assert.throws(() => m.findFirst(42), { code: 'StringExpected' });
  assert.throws(() => AhoCorasick.prototype.findFirst.call({}, 'a'), /JsAhoCorasick/);
  const scanner = m.scanner();
  // Nothing can extend 'a', so the match is decided with its last byte.
  assert.deepEqual(scanner.write(Buffer.from('xa')), [{ pattern: 0, start: 1, end: 2 }]);
  assert.deepEqual(scanner.write(new Uint8Array(0)), []);
  assert.throws(() => scanner.test(Buffer.from('a')), /not both/);
  assert.deepEqual(scanner.end(), []);
  assert.throws(() => scanner.write(Buffer.from('a')), /ended/);
  assert.deepEqual(scanner.end(), []);
  // A match that a longer, earlier-listed pattern could still replace waits.
  const waits = AhoCorasick.withPatterns(['abc', 'ab']).scanner();
  assert.deepEqual(waits.write(Buffer.from('ab')), []);
  assert.deepEqual(waits.write(Buffer.from('x')), [{ pattern: 1, start: 0, end: 2 }]);
  assert.equal(m.isMatchBytes(new Uint8Array(0)), false);
  assert.equal(m.findFirst(Buffer.alloc(0)), null);
});

test('long texts: the converted copy and the offsets hold at every size', () => {
  const m = AhoCorasick.withPatterns(['needle', 'ñ']);
  for (const size of [4000, 4090, 5000, 100000]) {
    const text = 'é😀'.repeat(size) + 'needle' + 'x'.repeat(10);
    const start = 3 * size;
    assert.deepEqual(m.findFirst(text), { pattern: 0, start, end: start + 6 }, `size ${size}`);
    assert.equal(text.slice(start, start + 6), 'needle');
    // After a longer text went through isMatch (its kept block), the same answers.
    assert.equal(m.isMatch('a'.repeat(size * 8)), false);
    assert.deepEqual([...m.findAll(text)], [{ pattern: 0, start, end: start + 6 }]);
    assert.deepEqual(m.findFirst(Buffer.from(text)), { pattern: 0, start: 6 * size, end: 6 * size + 6 });
  }
});

// Every occurrence of every pattern by indexOf, then the leftmost-first,
// non-overlapping choice: fast enough for long texts (no empty patterns).
function indexOfAll(patterns, bytes) {
  const occurrences = [];
  patterns.forEach((p, pattern) => {
    for (let at = bytes.indexOf(p); at !== -1; at = bytes.indexOf(p, at + 1)) {
      occurrences.push({ pattern, start: at, end: at + Buffer.byteLength(p) });
    }
  });
  occurrences.sort((a, b) => a.start - b.start || a.pattern - b.pattern);
  const out = [];
  let pos = 0;
  for (const o of occurrences) {
    if (o.start < pos) continue;
    if (out.length && out[out.length - 1].start === o.start) continue;
    out.push(o);
    pos = o.end;
  }
  return out;
}

test('long texts with sparse matches: whole, chunked and as a string agree', () => {
  const rand = random(2026);
  for (let round = 0; round < 12; round++) {
    const patterns = Array.from({ length: 1 + rand(5) }, () => randomString(rand, 'xyzab', 12) || 'xy');
    const text = Buffer.alloc(150000 + rand(100000));
    for (let i = 0; i < text.length; i++) text[i] = 97 + rand(23);
    for (let k = rand(8); k > 0; k--) text.write(patterns[rand(patterns.length)], rand(text.length - 20));
    const m = AhoCorasick.withPatterns(patterns);
    const expected = indexOfAll(patterns, text);
    assert.deepEqual([...m.findAll(text)], expected);
    assert.deepEqual(m.findFirst(text), expected[0] ?? null);
    assert.deepEqual([...m.findAll(text.toString('latin1'))], expected);
    for (const size of [65536, 4096, 1000]) {
      const scanner = m.scanner();
      const got = [];
      for (let at = 0; at < text.length; at += size) got.push(...scanner.write(text.subarray(at, at + size)));
      got.push(...scanner.end());
      assert.deepEqual(got, expected, `chunks of ${size}`);
    }
  }
});

test('a scanner outlives its matcher, before and after its first write', async () => {
  let m = AhoCorasick.withPatterns(['ab', 'b']);
  const writer = m.scanner();
  const tester = m.scanner();
  m = null;
  for (let i = 0; i < 3 && global.gc; i++) {
    global.gc();
    await new Promise(setImmediate);
  }
  assert.deepEqual([...writer.write(Buffer.from('xa')), ...writer.write(Buffer.from('bb')), ...writer.end()],
    [{ pattern: 0, start: 1, end: 3 }, { pattern: 1, start: 3, end: 4 }]);
  assert.equal(tester.test(Buffer.from('xa')), false);
  assert.equal(tester.test(Buffer.from('b')), true);
});

// The byte-level answer in a string's units: an empty match inside a
// character's bytes is dropped (a string has no such offset), as findAll does.
function inUtf16(text, byteMatches) {
  const bytes = Buffer.from(text);
  const unitAt = new Float64Array(bytes.length + 1);
  for (let i = 0, unit = 0; i <= bytes.length; i++) {
    unitAt[i] = unit;
    if (i < bytes.length && (bytes[i] & 0xC0) !== 0x80) unit += bytes[i] >= 0xF0 ? 2 : 1;
  }
  const boundary = (i) => i >= bytes.length || (bytes[i] & 0xC0) !== 0x80;
  return byteMatches.filter((m) => m.start !== m.end || boundary(m.start))
    .map((m) => ({ pattern: m.pattern, start: unitAt[m.start], end: unitAt[m.end] }));
}

test('texts thick with matches: findAll, findFirst and scanners agree with the naive search', () => {
  const rand = random(5150);
  const alphabet = ['a', 'b', 'c', ' ', 'é', '€', '😀'];
  const piece = (n) => Array.from({ length: n }, () => alphabet[rand(alphabet.length)]).join('');
  for (let round = 0; round < 40; round++) {
    const patterns = Array.from({ length: 1 + rand(10) }, () => piece(1 + rand(5)));
    // Prefixes and suffixes of one another.
    for (let k = rand(4); k > 0; k--) {
      const p = [...patterns[rand(patterns.length)]];
      const cut = rand(p.length + 1);
      patterns.push((rand(2) ? p.slice(0, cut) : p.slice(cut)).join('') || 'ab');
    }
    if (rand(10) === 0) patterns.push('');
    let text = '';
    const size = 500 + rand(20000);
    const gap = 1 + rand(60);
    while (text.length < size) text += piece(rand(gap)) + patterns[rand(patterns.length)];
    const bytes = Buffer.from(text);
    const m = AhoCorasick.withPatterns(patterns);
    const expected = naiveAll(patterns, bytes);
    const label = `round ${round}: ${JSON.stringify(patterns)}`;
    assert.deepEqual([...m.findAll(bytes)], expected, label);
    assert.deepEqual([...m.findAll(text)], inUtf16(text, expected), label);
    assert.deepEqual(m.findFirst(bytes), expected[0] ?? null, label);
    for (const most of [1, 7, 300, 5000]) {
      const scanner = m.scanner();
      const got = [];
      for (let at = 0; at < bytes.length;) {
        const n = 1 + rand(most);
        got.push(...scanner.write(bytes.subarray(at, at + n)));
        at += n;
      }
      got.push(...scanner.end());
      assert.deepEqual(got, expected, `${label}, chunks up to ${most}`);
    }
  }
});

test('findAll hands back a lazy iterator with the array iterator\'s helpers', () => {
  const m = AhoCorasick.withPatterns(['ab', 'b']);
  const it = m.findAll('abbab');
  assert.equal(typeof it.next, 'function');
  assert.equal(it[Symbol.iterator](), it);
  assert.deepEqual(it.next(), { value: { pattern: 0, start: 0, end: 2 }, done: false });
  assert.deepEqual([...it], [{ pattern: 1, start: 2, end: 3 }, { pattern: 0, start: 3, end: 5 }]);
  assert.deepEqual(it.next(), { value: undefined, done: true });
  if (typeof it.toArray === 'function') assert.deepEqual(m.findAll('xb').toArray(), [{ pattern: 1, start: 1, end: 2 }]);
  assert.deepEqual(Object.keys(m.findAll('ab').next().value), ['pattern', 'start', 'end']);
  assert.equal(Object.keys(AhoCorasick.prototype).includes('findAll'), false);
  assert.throws(() => AhoCorasick.prototype.findAll.call({}, 'a'), /JsAhoCorasick/);
  assert.throws(() => m.findAll(42), { code: 'StringExpected' });
});
