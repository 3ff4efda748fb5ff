'use strict';
// Files written on several threads leave exactly what the one writer leaves:
// the same tree and modes, the same error (text, code, entry, errno, call,
// path), after a failure at any entry, over objects already standing in the
// destination, with duplicate names and links, with the limits on. Each
// archive is extracted with the writer threads off and with them on for
// every archive (small ones included), through every form.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { spawnSync } = require('node:child_process');
const zarvik = require('zarvik');
const promises = require('zarvik/promises');
const { buildZip } = require('./zip_writer.js');
const { treeOf: snapshot } = require('../helpers.js');

const hooks = zarvik.init[Symbol.for('zarvik.testHooks')];
const scratch = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'zarvik-writers-')));
test.after(() => {
  if (hooks) hooks.setParallelWriters('auto');
  fs.rmSync(scratch, { recursive: true, force: true });
});

let serial = 0;

function describeError(e, dest) {
  if (!e) return null;
  const text = (v) => (typeof v === 'string' ? v.split(dest).join('<dest>') : v);
  return { message: text(e.message), code: e.code, reason: e.reason, entry: e.entry, errno: e.errno, syscall: e.syscall, path: text(e.path) };
}

// `standing(dest)` puts objects in the destination first (it then exists).
const FORMS = {
  viaBuffer: (dest, bytes, file, options) => zarvik.ZipReader.withDestinationPath(dest).viaBuffer(bytes, options),
  viaFile: (dest, bytes, file, options) => zarvik.ZipReader.withDestinationPath(dest).viaFile(file, options),
  promiseViaBuffer: (dest, bytes, file, options) => promises.ZipReader.withDestinationPath(dest).viaBuffer(bytes, options),
  promiseViaFile: (dest, bytes, file, options) => promises.ZipReader.withDestinationPath(dest).viaFile(file, options),
};

// Files the writer threads wrote in this process: the comparisons below
// must not pass only because the threads stood aside.
const threadFiles = () => hooks.filesWrittenByThreads();

async function extractBothWays(bytes, { standing, options } = {}) {
  const file = path.join(scratch, `a${serial++}.zip`);
  fs.writeFileSync(file, bytes);
  const results = {};
  for (const [form, run] of Object.entries(FORMS)) {
    const outcomes = [];
    for (const mode of ['off', 'always']) {
      hooks.setParallelWriters(mode);
      const dest = path.join(scratch, `d${serial++}`);
      if (standing) {
        fs.mkdirSync(dest);
        standing(dest);
      }
      let error = null;
      try { await run(dest, bytes, file, options); } catch (e) { error = e; }
      // A FIFO still standing would block the snapshot's read: it is listed
      // and removed first.
      const fifos = fs.existsSync(dest)
        ? spawnSync('find', [dest, '-type', 'p'], { encoding: 'utf8' }).stdout.split('\n').filter(Boolean).map((f) => f.slice(dest.length))
        : [];
      for (const fifo of fifos) fs.unlinkSync(dest + fifo);
      outcomes.push({ error: describeError(error, dest), fifos, tree: snapshot(dest) });
    }
    hooks.setParallelWriters('auto');
    results[form] = outcomes;
  }
  return results;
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

const deflated = (name, content, extra = {}) => ({ name, content, data: zlib.deflateRawSync(content), method: 8, madeBy: 0x0314, attrs: (0o100644 << 16) >>> 0, ...extra });

// 60 files in a few directories, some large enough to be decoded ahead;
// `change(entries)` breaks some.
function sourceTree(change = () => {}) {
  const entries = Array.from({ length: 60 }, (_, i) => {
    const content = Buffer.from(text(i, i % 9 === 0 ? 40_000 + i * 300 : 200 + i * 37));
    const mode = i % 5 === 0 ? 0o100755 : 0o100644;
    return deflated(`pkg/${['lib', 'src', 'lib/deep'][i % 3]}/f${String(i).padStart(2, '0')}.js`, content, { attrs: (mode << 16) >>> 0 });
  });
  change(entries);
  return buildZip(entries);
}

const link = (name, target) => ({ name, content: target, madeBy: 0x0314, attrs: (0o120777 << 16) >>> 0 });

test('writer threads leave the one writer\'s tree and error', { skip: !hooks && 'needs a test build' }, async () => {
  const cases = [
    ['good', sourceTree()],
    ['a bad CRC-32 late', sourceTree((e) => { e[47].crc = 1; })],
    ['a bad CRC-32 in a large entry early', sourceTree((e) => { e[9].crc = 1; })],
    ['a stream that does not decode', sourceTree((e) => { e[30].data = Buffer.from([0xff, 0xff, 0xff, 0xff]); })],
    ['an unknown method', sourceTree((e) => { e[22].method = 77; })],
    ['duplicate names, one spelt with a backslash', sourceTree((e) => { e[40].name = 'pkg\\lib\\f03.js'; })],
    ['names that differ only in case', sourceTree((e) => { e[41].name = 'PKG/lib/f04.js'; })],
    ['a file where a later entry needs a directory', sourceTree((e) => { e[12].name = 'pkg/src'; })],
    ['a link among the files', sourceTree((e) => { e.splice(20, 0, link('pkg/lib/l', '../src')); })],
    ['a link that later entries go through', sourceTree((e) => { e.splice(5, 0, link('pkg/lib/deep', '/elsewhere')); })],
  ];
  const before = threadFiles();
  for (const [what, bytes] of cases) {
    for (const [form, [one, threads]] of Object.entries(await extractBothWays(bytes))) {
      assert.deepEqual(threads, one, `${what} (${form})`);
    }
  }
  assert.ok(threadFiles() - before > 1000, `${threadFiles() - before} files written by the threads`);
});

test('objects already standing in the destination are the one writer\'s to meet', { skip: !hooks && 'needs a test build' }, async () => {
  const before = threadFiles();
  const outside = path.join(scratch, 'outside');
  fs.mkdirSync(outside);
  fs.writeFileSync(path.join(outside, 'victim'), 'untouched');
  const standings = [
    ['a file where a directory goes', (dest) => fs.writeFileSync(path.join(dest, 'pkg'), 'standing')],
    ['a file where a file goes', (dest) => { fs.mkdirSync(path.join(dest, 'pkg', 'lib'), { recursive: true }); fs.writeFileSync(path.join(dest, 'pkg', 'lib', 'f03.js'), 'old'); }],
    ['a link out where a file goes', (dest) => { fs.mkdirSync(path.join(dest, 'pkg', 'src'), { recursive: true }); fs.symlinkSync(path.join(outside, 'victim'), path.join(dest, 'pkg', 'src', 'f01.js')); }],
    ['a link out where a directory goes', (dest) => { fs.mkdirSync(path.join(dest, 'pkg')); fs.symlinkSync(outside, path.join(dest, 'pkg', 'lib')); }],
    ['a FIFO where a file goes', (dest) => { fs.mkdirSync(path.join(dest, 'pkg', 'lib', 'deep'), { recursive: true }); spawnSync('mkfifo', [path.join(dest, 'pkg', 'lib', 'deep', 'f05.js')]); }],
    ['a read-only directory on the way', (dest) => { fs.mkdirSync(path.join(dest, 'pkg'), { mode: 0o555 }); }],
  ];
  // Half the entries go to a folder nothing stands in, for the threads.
  const mixed = (change = () => {}) => sourceTree((e) => {
    for (let i = 0; i < e.length; i += 2) e[i].name = e[i].name.replace(/^pkg/, 'fresh');
    change(e);
  });
  for (const [what, standing] of standings) {
    for (const bytes of [mixed(), mixed((e) => { e[33].crc = 1; }), mixed((e) => { e[34].crc = 1; })]) {
      for (const [form, [one, threads]] of Object.entries(await extractBothWays(bytes, { standing }))) {
        assert.deepEqual(threads, one, `${what} (${form})`);
      }
    }
    assert.equal(fs.readFileSync(path.join(outside, 'victim'), 'utf8'), 'untouched', what);
    assert.deepEqual(fs.readdirSync(outside), ['victim'], what);
  }
  assert.ok(threadFiles() - before > 100, `${threadFiles() - before} files written by the threads`);
});

test('with the limits on, the first entry past one fails and no partial file stays', { skip: !hooks && 'needs a test build' }, async () => {
  const lying = sourceTree((e) => { e[25].uncompressedSize = 10; });
  const cases = [
    [sourceTree(), { maxTotalBytes: 60_000 }],
    [sourceTree(), { maxEntryBytes: 45_000 }],
    [lying, { exactSizes: true }],
    [lying, { maxTotalBytes: 10_000_000 }],
    [sourceTree(), { maxEntries: 100, maxTotalBytes: 10_000_000, exactSizes: true }],
    [sourceTree((e) => { e.splice(30, 0, link('pkg/l', 'lib')); }), { symlinks: 'skip' }],
    [sourceTree(), { stripComponents: 1 }],
  ];
  for (const [bytes, options] of cases) {
    for (const [form, [one, threads]] of Object.entries(await extractBothWays(bytes, { options }))) {
      assert.deepEqual(threads, one, `${JSON.stringify(options)} (${form})`);
    }
  }
});
