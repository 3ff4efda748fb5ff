'use strict';
// Entries decoded on worker threads ahead of the writer leave exactly what
// sequential extraction leaves: the same tree, the same error (text, code,
// entry, errno, call, path), also when the failing entry's successors were
// already decoded. Each archive is extracted both ways and compared.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { spawnSync } = require('node:child_process');
const zarvik = require('zarvik');
const { buildZip } = require('./zip_writer.js');
const { treeOf: snapshot } = require('../helpers.js');

const hooks = zarvik.init[Symbol.for('zarvik.testHooks')];
const scratch = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'zarvik-ahead-')));
test.after(() => {
  if (hooks) {
    hooks.setDecodeAhead(true);
    hooks.setParallelWriters('auto');
  }
  fs.rmSync(scratch, { recursive: true, force: true });
});

let serial = 0;

function describeError(e, dest) {
  if (!e) return null;
  const text = (v) => (typeof v === 'string' ? v.split(dest).join('<dest>') : v);
  return { message: text(e.message), code: e.code, entry: e.entry, errno: e.errno, syscall: e.syscall, path: text(e.path) };
}

// `fromFile`: the archive is written to a file and extracted with viaFile
// (the workers then read it through readers of their own). `options` go to
// the extraction as they are.
function extractBothWays(bytes, fromFile = false, options = undefined) {
  const outcomes = [];
  const archive = fromFile ? path.join(scratch, `a${serial++}.zip`) : null;
  if (archive) fs.writeFileSync(archive, bytes);
  for (const ahead of [false, true]) {
    hooks.setDecodeAhead(ahead);
    // The one writer alone against decoding ahead with the writer threads.
    hooks.setParallelWriters(ahead ? 'auto' : 'off');
    const dest = path.join(scratch, `d${serial++}`);
    let error = null;
    const reader = zarvik.ZipReader.withDestinationPath(dest);
    try { if (archive) reader.viaFile(archive, options); else reader.viaBuffer(bytes, options); } catch (e) { error = e; }
    outcomes.push({ error: describeError(error, dest), tree: snapshot(dest) });
  }
  hooks.setDecodeAhead(true);
  hooks.setParallelWriters('auto');
  return outcomes;
}

function text(i, bytes) {
  const lines = [];
  for (let n = 0, length = 0; length < bytes; n++) {
    const line = `entry ${i} line ${n} ${(n * 7919) % 104729}\n`;
    lines.push(line);
    length += line.length;
  }
  return lines.join('').slice(0, bytes);
}

// 40 Deflate entries of about 100 KiB; `change(entries)` breaks some.
function deflateArchive(change = () => {}) {
  const entries = Array.from({ length: 40 }, (_, i) => {
    const content = Buffer.from(text(i, 100_000 + i * 517));
    return { name: `dir/f${String(i).padStart(2, '0')}.txt`, content, data: zlib.deflateRawSync(content), method: 8, madeBy: 0x0314, attrs: (0o100640 << 16) >>> 0 };
  });
  change(entries);
  return buildZip(entries);
}

// 300 Deflate entries of 33 KiB to 300 KiB, small and large interleaved.
function manyEntries(change = () => {}) {
  const entries = Array.from({ length: 300 }, (_, i) => {
    const content = Buffer.from(text(i, 33_000 + ((i * 7919) % 13) * 20_000));
    return { name: `many/f${String(i).padStart(3, '0')}.txt`, content, data: zlib.deflateRawSync(content, { level: 1 }), method: 8 };
  });
  change(entries);
  return buildZip(entries);
}

function corruptMiddle(entry) {
  const data = Buffer.from(entry.data);
  for (let i = data.length >> 1; i < (data.length >> 1) + 64; i++) data[i] ^= 0x5a;
  entry.data = data;
}

const cases = [
  { name: 'all good', bytes: () => deflateArchive(), fails: false },
  { name: 'bad CRC in entry 3 of 40', bytes: () => deflateArchive((e) => { e[3].crc = 1; }), fails: true },
  { name: 'corrupt stream in entry 20 of 40', bytes: () => deflateArchive((e) => corruptMiddle(e[20])), fails: true },
  { name: 'truncated stream in entry 30', bytes: () => deflateArchive((e) => { e[30].data = e[30].data.subarray(0, 5000); }), fails: true },
  { name: 'unsupported method in entry 5', bytes: () => deflateArchive((e) => { e[5].method = 77; }), fails: true },
  { name: 'entry 7 holds more than it declares', bytes: () => deflateArchive((e) => { e[7].uncompressedSize = 1000; }), fails: false },
  { name: 'bad name in entry 12', bytes: () => deflateArchive((e) => { e[12].name = 'a\0b'; }), fails: true },
  {
    name: 'directories, links, stored and empty entries among the files',
    bytes: () => deflateArchive((e) => {
      e.splice(4, 0, { name: 'sub/', content: '', madeBy: 0x0314, attrs: (0o40755 << 16) >>> 0 });
      e.splice(9, 0, { name: 'sub/link', content: '../dir/f00.txt', madeBy: 0x0314, attrs: (0o120777 << 16) >>> 0 });
      e.splice(15, 0, { name: 'sub/empty', content: '' }, { name: 'sub/stored', content: text(99, 70_000) });
    }),
    fails: false,
  },
  // Stored files are copied by the writer from where they lie, between files
  // decoded ahead; one over several pieces fails its CRC, one runs past its
  // data into the next entry's header and past the end of the archive.
  { name: 'stored files among the decoded ones, one with a bad CRC', bytes: () => deflateArchive((e) => {
    for (const i of [3, 8, 9, 21]) e[i] = { ...e[i], data: undefined, method: 0, content: Buffer.from(text(i, 40_000 + i * 30_000)) };
    e[21].crc = 5;
  }), fails: true },
  { name: 'the last stored file declaring more than the archive holds', bytes: () => deflateArchive((e) => {
    e[39] = { ...e[39], data: undefined, method: 0, content: Buffer.from(text(39, 600_000)), compressedSize: 50_000_000 };
  }), fails: true },
  // More entries than can be in flight, so buffers given back are kept and
  // taken again by later entries of other sizes (larger ones make room);
  // one reuse decodes past its declared size, one fails its CRC.
  { name: 'buffers taken again: 300 entries of mixed sizes, one longer than declared', bytes: () => manyEntries((e) => {
    e[140].uncompressedSize = 40_000;
  }), fails: false },
  { name: 'buffers taken again: 300 entries of mixed sizes, a bad CRC late', bytes: () => manyEntries((e) => {
    e[270].crc = 9;
  }), fails: true },
  { name: 'a file where a link was made, then a bad CRC', bytes: () => deflateArchive((e) => {
    e.splice(2, 0, { name: 'dir/f05.txt', content: 'x', madeBy: 0x0314, attrs: (0o120777 << 16) >>> 0 });
    e[20].crc = 2;
  }), fails: true },
  // The limits and link policies: a refusal on the writer after entries were
  // decoded ahead, and one met on an entry decoded ahead.
  { name: 'maxTotalBytes met past a lying entry, on an entry decoded ahead', bytes: () => deflateArchive((e) => { e[7].uncompressedSize = 1000; }),
    options: { maxTotalBytes: declaredTotal((e) => { e[7].uncompressedSize = 1000; }) }, fails: true },
  { name: 'maxEntryBytes stops a lying entry', bytes: () => deflateArchive((e) => {
    const content = Buffer.from(text(7, 300_000));
    Object.assign(e[7], { content, data: zlib.deflateRawSync(content), uncompressedSize: 1000 });
  }), options: { maxEntryBytes: 150_000 }, fails: true },
  { name: 'exactSizes: an entry longer than it declares', bytes: () => deflateArchive((e) => { e[7].uncompressedSize = 1000; }), options: { exactSizes: true }, fails: true },
  { name: 'exactSizes: an entry decoded ahead shorter than it declares', bytes: () => deflateArchive((e) => { e[9].uncompressedSize = e[9].content.length + 10; }),
    options: { exactSizes: true }, fails: true },
  { name: 'exactSizes and limits an honest archive keeps to', bytes: () => deflateArchive(), options: { exactSizes: true, maxEntries: 40, maxEntryBytes: 1 << 20, maxTotalBytes: 8 << 20 }, fails: false },
  ...['inside', 'skip', 'refuse'].map((symlinks) => ({
    name: `links among the files, symlinks '${symlinks}'`,
    bytes: () => deflateArchive((e) => {
      e.splice(9, 0, { name: 'sub/link', content: '../dir/f00.txt', madeBy: 0x0314, attrs: (0o120777 << 16) >>> 0 });
      e.splice(20, 0, { name: 'out', content: '/etc', madeBy: 0x0314, attrs: (0o120777 << 16) >>> 0 });
    }),
    options: { symlinks },
    fails: symlinks !== 'skip',
  })),
  // A selection: the entries left out (a bad CRC and a bad method among them)
  // are neither decoded ahead nor written; a selected one fails.
  { name: 'filter and stripComponents over bad entries left out, then a selected corrupt one',
    bytes: () => deflateArchive((e) => { e[3].crc = 1; e[5].method = 77; corruptMiddle(e[20]); }),
    options: { stripComponents: 1, filter: (entry) => Number(entry.name.slice(5, 7)) % 2 === 0 && entry.name !== 'dir/f04.txt' }, fails: true },
  { name: 'filter and stripComponents with maxEntries counting the selected entries only',
    bytes: () => deflateArchive((e) => { e[3].crc = 1; }),
    options: { stripComponents: 1, filter: (entry) => entry.name !== 'dir/f03.txt', maxEntries: 39 }, fails: false },
];

// The sum of the sizes an archive made by deflateArchive(change) declares.
function declaredTotal(change) {
  let total = 0;
  deflateArchive((e) => { change(e); for (const entry of e) total += entry.uncompressedSize ?? entry.content.length; });
  return total;
}

for (const c of cases) {
  test(`decode ahead equals sequential: ${c.name}`, { skip: !hooks && 'test build only' }, () => {
    const [sequential, ahead] = extractBothWays(c.bytes(), false, c.options);
    assert.equal(sequential.error !== null, c.fails, JSON.stringify(sequential.error));
    assert.deepEqual(ahead, sequential);
  });
}

test('decode ahead equals sequential from a path (viaFile), over the same cases', { skip: !hooks && 'test build only' }, () => {
  for (const c of cases) {
    const [sequential, ahead] = extractBothWays(c.bytes(), true, c.options);
    assert.equal(sequential.error !== null, c.fails, `${c.name}: ${JSON.stringify(sequential.error)}`);
    assert.deepEqual(ahead, sequential, c.name);
  }
});

test('decode ahead equals sequential: a bad CRC leaves the earlier entries and removes the failing one', { skip: !hooks && 'test build only' }, () => {
  const [sequential, ahead] = extractBothWays(deflateArchive((e) => { e[3].crc = 1; }));
  assert.deepEqual(ahead, sequential);
  assert.deepEqual(Object.keys(ahead.tree), ['dir', 'dir/f00.txt', 'dir/f01.txt', 'dir/f02.txt']);
  assert.equal(ahead.error.entry, 'dir/f03.txt');
});

// 7-Zip's archives in each method it writes, whole and with a corrupt entry.
const have7zz = spawnSync('7zz', ['i'], { stdio: 'ignore' }).status === 0;
test('decode ahead equals sequential: 7-Zip archives in Deflate, BZip2, LZMA and PPMd, whole and corrupt', { skip: (!hooks && 'test build only') || (!have7zz && '7zz not installed') }, () => {
  const source = path.join(scratch, 'source');
  fs.mkdirSync(source, { recursive: true });
  for (let i = 0; i < 24; i++) fs.writeFileSync(path.join(source, `t${String(i).padStart(2, '0')}.txt`), text(i, 40_000 + i * 1000));
  for (const method of ['Deflate', 'BZip2', 'LZMA', 'PPMd']) {
    const archive = path.join(scratch, `${method}.zip`);
    fs.rmSync(archive, { force: true });
    const r = spawnSync('7zz', ['a', '-tzip', `-mm=${method}`, '-bso0', '-bsp0', archive, '.'], { cwd: source, encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    const whole = fs.readFileSync(archive);
    const broken = Buffer.from(whole);
    for (let i = (broken.length >> 1); i < (broken.length >> 1) + 32; i++) broken[i] ^= 0xa5;
    for (const fromFile of [false, true]) {
      const [s1, a1] = extractBothWays(whole, fromFile);
      assert.equal(s1.error, null, method);
      assert.deepEqual(a1, s1, method);
      const [s2, a2] = extractBothWays(broken, fromFile);
      assert.notEqual(s2.error, null, method);
      assert.deepEqual(a2, s2, method);
    }
  }
});

test('decode ahead: the promise form with onEntry and an abort partway matches sequential', { skip: !hooks && 'test build only' }, async () => {
  const promises = require('zarvik/promises');
  const bytes = deflateArchive();
  const results = [];
  for (const ahead of [false, true]) {
    hooks.setDecodeAhead(ahead);
    // The one writer alone against decoding ahead with the writer threads.
    hooks.setParallelWriters(ahead ? 'auto' : 'off');
    const dest = path.join(scratch, `p${serial++}`);
    const seen = [];
    await promises.ZipReader.withDestinationPath(dest).viaBuffer(bytes, { onEntry: (e) => seen.push(e.name ?? e) });
    const stop = new AbortController();
    const dest2 = path.join(scratch, `p${serial++}`);
    let count = 0;
    // onEntry reaches JavaScript in batches while the writer goes on, so on a
    // slow host (emulation, heavy load) the whole archive may be written before
    // the abort lands; when it lands, it must be the sequential AbortError.
    const outcome = await promises.ZipReader.withDestinationPath(dest2)
      .viaBuffer(bytes, { signal: stop.signal, onEntry: () => { if (count++ === 2) stop.abort(); } })
      .then(() => 'completed', (e) => e);
    if (outcome !== 'completed') assert.equal(outcome.name, 'AbortError');
    results.push({ seen, tree: snapshot(dest) });
  }
  hooks.setDecodeAhead(true);
  hooks.setParallelWriters('auto');
  assert.deepEqual(results[1], results[0]);
  assert.equal(results[1].seen.length, 40);
});

test('decode ahead: the promise form from a path matches sequential, good and failing', { skip: !hooks && 'test build only' }, async () => {
  const promises = require('zarvik/promises');
  for (const c of [cases[0], cases[1], cases[2]]) {
    const archive = path.join(scratch, `pa${serial++}.zip`);
    fs.writeFileSync(archive, c.bytes());
    const results = [];
    for (const ahead of [false, true]) {
      hooks.setDecodeAhead(ahead);
      // The one writer alone against decoding ahead with the writer threads.
      hooks.setParallelWriters(ahead ? 'auto' : 'off');
      const dest = path.join(scratch, `p${serial++}`);
      const seen = [];
      let error = null;
      try {
        await promises.ZipReader.withDestinationPath(dest).viaFile(archive, { onEntry: (e) => seen.push(e.name ?? e) });
      } catch (e) { error = e; }
      results.push({ seen, error: describeError(error, dest), tree: snapshot(dest) });
    }
    hooks.setDecodeAhead(true);
    hooks.setParallelWriters('auto');
    assert.equal(results[0].error !== null, c.fails, c.name);
    assert.deepEqual(results[1], results[0], c.name);
  }
});
