'use strict';
// zarvik/stream's openEntry and entries: every entry's stream gives exactly
// what readEntry gives (the bytes, or the error with its message, code and
// properties), from a Buffer and from a path; a consumer that stops reading
// stops the decoder; destroy and abort end a stream promptly.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { once } = require('node:events');
const { ZipReader } = require('zarvik');
const { openEntry, entries } = require('zarvik/stream');
const { fixturesDir } = require('../helpers.js');
const { buildZip } = require('./zip_writer.js');
const { wordText } = require('./word_text.js');

const scratch = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'zarvik-entry-stream-')));
test.after(() => fs.rmSync(scratch, { recursive: true, force: true }));

// The bytes of a stream, or the error it ended with.
async function drain(stream) {
  const chunks = [];
  try {
    for await (const chunk of stream) chunks.push(chunk);
    return { bytes: Buffer.concat(chunks) };
  } catch (error) {
    return { error: errorShape(error) };
  }
}

function readEntryOutcome(source, name, options) {
  try {
    return { bytes: ZipReader.readEntry(source, name, options) };
  } catch (error) {
    return { error: errorShape(error) };
  }
}

function errorShape(error) {
  const shape = { message: error.message };
  for (const key of Object.keys(error)) shape[key] = error[key];
  return shape;
}

function has(tool) {
  return spawnSync(tool, ['--help'], { stdio: 'ignore' }).error === undefined;
}

// Both sources of one archive: its bytes, and a file holding them.
function sourcesOf(label, bytes) {
  const file = path.join(scratch, `${label.replace(/\W+/g, '-')}.zip`);
  fs.writeFileSync(file, bytes);
  return [['Buffer', bytes], ['path', file]];
}

// Every entry through openEntry and through entries(), against readEntry.
async function assertSameAsReadEntry(source, options) {
  let listed;
  try {
    listed = ZipReader.listEntries(source);
  } catch (error) {
    // An archive that does not open fails the same way in all three forms.
    const expected = errorShape(error);
    assert.deepEqual((await drain(openEntry(source, 'x', options))).error, expected);
    await assert.rejects(async () => { for await (const entry of entries(source)) void entry; },
      (thrown) => { assert.deepEqual(errorShape(thrown), expected); return true; });
    return 0;
  }
  const seen = [];
  for await (const entry of entries(source)) seen.push(entry);
  assert.deepEqual(seen, listed);
  for (const entry of seen) {
    const expected = readEntryOutcome(source, entry.name, options);
    assert.deepEqual(await drain(openEntry(source, entry.name, options)), expected, entry.name);
    assert.deepEqual(await drain(entry.stream(options)), expected, entry.name);
  }
  return seen.length;
}

// ---- Real tools and the corpus ---------------------------------------------------

const toolSource = path.join(scratch, 'tree');
fs.mkdirSync(path.join(toolSource, 'data'), { recursive: true });
fs.writeFileSync(path.join(toolSource, 'data/words.txt'), wordText(3 * 1024 * 1024 + 17, 5));
fs.writeFileSync(path.join(toolSource, 'data/random.bin'), Buffer.from(Array.from({ length: 300_000 }, (_, i) => (i * 2654435761) >>> 24)));
fs.writeFileSync(path.join(toolSource, 'empty'), '');
fs.writeFileSync(path.join(toolSource, 'small.txt'), 'small\n');

const TOOLS = [
  ['zip', 'Info-ZIP Deflate', ['-qr', '-X']],
  ['zip', 'Info-ZIP BZip2', ['-qr', '-X', '-Z', 'bzip2']],
  ['zip', 'Info-ZIP stored', ['-qr0', '-X']],
  ...['Deflate', 'Deflate64', 'BZip2', 'LZMA', 'PPMd'].map((method) => ['7zz', `7-Zip ${method}`, ['a', '-tzip', `-mm=${method}`]]),
];

for (const [tool, label, args] of TOOLS) {
  test(`${label}: every entry streams as readEntry reads it`, { skip: !has(tool) && `${tool} is not installed` }, async () => {
    const file = path.join(scratch, `${label.replace(/\W+/g, '-')}.zip`);
    const r = spawnSync(tool, tool === 'zip' ? [...args, file, '.'] : [...args, file, '.'], { cwd: toolSource, encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    for (const [, source] of sourcesOf(label, fs.readFileSync(file))) {
      assert.ok(await assertSameAsReadEntry(source) >= 4);
      // A limit between the entries' sizes: some pass, some fail on their declared size.
      await assertSameAsReadEntry(source, { maxSize: 200_000 });
    }
  });
}

// The committed corpus (real writers' archives, damaged and hostile ones,
// Zstandard, XZ, PPMd, AES) gives the same outcome entry by entry.
test('every corpus archive: each entry streams to readEntry\'s bytes or its error', async () => {
  const corpus = path.join(fixturesDir, 'corpus');
  let checked = 0;
  for (const dir of fs.readdirSync(corpus)) {
    if (!fs.statSync(path.join(corpus, dir)).isDirectory()) continue;
    for (const name of fs.readdirSync(path.join(corpus, dir))) {
      if (!/\.zipx?$/.test(name)) continue;
      const file = path.join(corpus, dir, name);
      const bytes = fs.readFileSync(file);
      for (const source of [bytes, file]) checked += await assertSameAsReadEntry(source, { maxSize: 16 * 1024 * 1024 });
    }
  }
  assert.ok(checked > 100, `${checked} entries`);
});

// ---- Hostile archives made here ---------------------------------------------------------

const content = Buffer.from(wordText(300_000, 9));
const deflated = zlib.deflateRawSync(content);
const HOSTILE = [
  ['a bad CRC', [{ name: 'f', content, crc: 0x12345678 }], 'f', undefined],
  ['a bad CRC under Deflate', [{ name: 'f', content, data: deflated, method: 8, crc: 1 }], 'f', undefined],
  ['truncated Deflate data', [{ name: 'f', content, data: deflated.subarray(0, deflated.length >> 1), method: 8 }], 'f', undefined],
  ['a declared size over maxSize', [{ name: 'f', content, data: deflated, method: 8 }], 'f', { maxSize: 1000 }],
  ['decoded bytes over maxSize under a small declared size', [{ name: 'f', content, data: deflated, method: 8, uncompressedSize: 10 }], 'f', { maxSize: 100_000 }],
  ['exactly maxSize', [{ name: 'f', content, data: deflated, method: 8 }], 'f', { maxSize: content.length }],
  ['a missing entry', [{ name: 'f', content }], 'g', undefined],
  ['an unknown method', [{ name: 'f', content, method: 77 }], 'f', undefined],
];

for (const [label, archiveEntries, name, options] of HOSTILE) {
  test(`${label}: the stream ends as readEntry does`, async () => {
    for (const [form, source] of sourcesOf(label, buildZip(archiveEntries))) {
      const expected = readEntryOutcome(source, name, options);
      assert.deepEqual(await drain(openEntry(source, name, options)), expected, form);
    }
  });
}

test('options are checked as readEntry checks them', () => {
  const archive = buildZip([{ name: 'f', content: 'x' }]);
  for (const options of [{ maxSize: -1 }, { maxSize: 1.5 }, 7]) {
    let expected;
    try { ZipReader.readEntry(archive, 'f', options); } catch (error) { expected = error; }
    assert.throws(() => openEntry(archive, 'f', options), { message: expected.message, code: expected.code });
  }
  assert.throws(() => openEntry(archive, 'f', { signal: {} }), /options.signal must be an AbortSignal/);
});

// ---- Large entries: backpressure, destroy, abort --------------------------------------

// 200 MiB of text in one Deflate entry, compressed in pieces (the plain
// bytes are never held whole).
const bigSize = 200 * 1024 * 1024;
let bigArchive;
function big() {
  if (bigArchive) return bigArchive;
  // Repeats within Deflate's window: the archive is a few MiB.
  const piece = Buffer.concat(Array.from({ length: 64 }, () => wordText(16 * 1024, 3)));
  const deflate = zlib.createDeflateRaw({ level: 1 });
  const out = [];
  deflate.on('data', (chunk) => out.push(chunk));
  let crc = 0;
  for (let i = 0; i < bigSize / piece.length; i++) {
    deflate.write(piece);
    crc = zlib.crc32(piece, crc);
  }
  deflate.end();
  return once(deflate, 'end').then(() => {
    const data = Buffer.concat(out);
    bigArchive = buildZip([{ name: 'big', content: Buffer.alloc(0), data, method: 8, crc, uncompressedSize: bigSize }]);
    return bigArchive;
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test('a paused consumer of a 200 MiB entry pauses the decoder: memory stays flat, the bytes all come', async () => {
  const archive = await big();
  const stream = openEntry(archive, 'big');
  let received = 0;
  stream.on('data', (chunk) => {
    received += chunk.length;
    if (received >= 4 * 1024 * 1024 && received - chunk.length < 4 * 1024 * 1024) stream.pause();
  });
  while (!stream.isPaused()) await sleep(5);
  global.gc?.();
  const stalled = process.memoryUsage().rss;
  await sleep(700);
  const later = process.memoryUsage().rss;
  assert.ok(later - stalled < 64 * 1024 * 1024, `RSS grew ${((later - stalled) / 2 ** 20).toFixed(1)} MiB while paused`);
  // Nothing is decoded while paused beyond the stream's buffer and the two
  // chunks (eight of at most 1 MiB) the decoder may have ready ahead.
  assert.ok(stream.readableLength <= stream.readableHighWaterMark + 8 * 1024 * 1024, `${stream.readableLength} bytes buffered`);
  const ended = once(stream, 'end');
  stream.resume();
  await ended;
  assert.equal(received, bigSize);
});

test('destroy and abort in the middle of a 200 MiB entry settle promptly', async () => {
  const archive = await big();
  const file = path.join(scratch, 'big.zip');
  fs.writeFileSync(file, archive);
  for (const source of [archive, file]) {
    const destroyed = openEntry(source, 'big');
    await once(destroyed, 'readable');
    let started = Date.now();
    destroyed.destroy();
    await once(destroyed, 'close');
    assert.ok(Date.now() - started < 1000);

    const controller = new AbortController();
    const aborted = openEntry(source, 'big', { signal: controller.signal });
    let received = 0;
    aborted.on('data', (chunk) => {
      received += chunk.length;
      if (received > 8 * 1024 * 1024 && !controller.signal.aborted) {
        started = Date.now();
        controller.abort();
      }
    });
    const [error] = await once(aborted, 'error');
    assert.equal(error.name, 'AbortError');
    assert.ok(Date.now() - started < 1000);
    assert.ok(received < bigSize);
  }
  // An already aborted signal: the stream fails at once, nothing is read.
  const controller = new AbortController();
  controller.abort();
  const [error] = await once(openEntry(archive, 'big', { signal: controller.signal }), 'error');
  assert.equal(error.name, 'AbortError');
  await assert.rejects(async () => { for await (const entry of entries(archive, { signal: controller.signal })) void entry; },
    { name: 'AbortError' });
});

// ---- entries: lazy, independent streams over one source ---------------------------------

test('entries: streams taken during the iteration stay valid after it, and a path is never opened again', async () => {
  const names = Array.from({ length: 40 }, (_, i) => `e/${i}`);
  const texts = names.map((name, i) => wordText(20_000 + i * 977, i));
  const archive = buildZip(names.map((name, i) => ({ name, content: texts[i], data: zlib.deflateRawSync(texts[i]), method: 8 })));
  const file = path.join(scratch, 'many.zip');
  fs.writeFileSync(file, archive);
  const streams = [];
  let first = true;
  for await (const entry of entries(file)) {
    // Gone by name once the iteration started: the descriptor opened then serves every stream.
    if (first) fs.renameSync(file, `${file}.moved`);
    first = false;
    if (Number(entry.name.slice(2)) % 3 === 0) streams.push([entry.name, entry.stream()]);
  }
  assert.equal(streams.length, 14);
  // Read backwards, after the iteration ended, side by side.
  const outcomes = await Promise.all(streams.reverse().map(([, stream]) => drain(stream)));
  streams.forEach(([name], i) => assert.deepEqual(outcomes[i].bytes, texts[names.indexOf(name)]));
  // Entries never asked for cost nothing and hold nothing: breaking off closes the iteration.
  for await (const entry of entries(archive)) {
    assert.equal(entry.name, 'e/0');
    break;
  }
});

// ---- Worker termination -------------------------------------------------------------

test('workers terminated in the middle of entry streams leave the process running', () => {
  const r = spawnSync(process.execPath, [path.join(__dirname, 'entry_stream_terminate_child.js')],
    { encoding: 'utf8', timeout: 120000, maxBuffer: 1 << 24 });
  assert.equal(r.signal, null, `the child died of ${r.signal}: ${r.stderr}`);
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(JSON.parse(r.stdout.trim().split('\n').pop()), { ok: true, workers: 24 });
});
