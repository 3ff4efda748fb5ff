'use strict';
// zarvik/stream: the helpers give the answers of one whole search.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Readable } = require('node:stream');
const { pipeline } = require('node:stream/promises');
const { AhoCorasick } = require('../../../lib/index.js');
const { scan, findFirst, isMatch, createScanStream } = require('../../../lib/stream.js');

const matcher = AhoCorasick.withPatterns(['token-AAAA', 'token-', 'zzz']);
const text = Buffer.from('.. token-AAAA .. zzz .. token-B');
const whole = [...matcher.findAll(text)];

function pieces(size) {
  const out = [];
  for (let i = 0; i < text.length; i += size) out.push(text.subarray(i, i + size));
  return out;
}

test('scan, findFirst and isMatch over chunked sources', async () => {
  assert.equal(whole.length, 3);
  for (const size of [1, 2, 7, 1000]) {
    const got = [];
    for await (const m of scan(matcher, Readable.from(pieces(size)))) got.push(m);
    assert.deepEqual(got, whole, `chunks of ${size}`);
    assert.deepEqual(await findFirst(matcher, pieces(size)), whole[0]);
    assert.equal(await isMatch(matcher, pieces(size)), true);
  }
  assert.equal(await isMatch(matcher, ['no ', 'match']), false);
  assert.equal(await findFirst(matcher, []), null);
  // String chunks count as their UTF-8 bytes.
  assert.deepEqual(await findFirst(matcher, ['é', 'zzz']), { pattern: 2, start: 2, end: 5 });
  await assert.rejects(isMatch(matcher, [42]), TypeError);
  await assert.rejects(isMatch({}, []), TypeError);
});

test('isMatch stops reading at the first match', async () => {
  let pulled = 0;
  function* source() {
    for (;;) {
      pulled++;
      // 'zzz' begins in the second chunk and ends in the third.
      yield Buffer.from(pulled === 2 ? '.z' : pulled === 3 ? 'zz' : '..');
      if (pulled > 100) throw new Error('read too far');
    }
  }
  assert.equal(await isMatch(matcher, source()), true);
  assert.equal(pulled, 3);
});

test('a file through the Transform stream', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zarvik-stream-'));
  try {
    const file = path.join(dir, 'log.txt');
    fs.writeFileSync(file, Buffer.concat([Buffer.alloc(100000, '.'), text]));
    const got = [];
    await pipeline(fs.createReadStream(file, { highWaterMark: 4096 }), createScanStream(matcher), async (source) => {
      for await (const m of source) got.push(m);
    });
    assert.deepEqual(got, whole.map((m) => ({ ...m, start: m.start + 100000, end: m.end + 100000 })));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
