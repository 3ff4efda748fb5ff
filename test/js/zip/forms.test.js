'use strict';
// viaFile and the promise forms against viaBuffer on the same archives: the
// same trees and the same errors (message, code, entry, errno, syscall), plus
// abort, entry reports, ordering per destination, worker threads, and
// listEntries/readEntry against python's zipfile.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { ZipReader } = require('zarvik');
const promises = require('zarvik/promises');
const { buildZip, u32 } = require('./zip_writer.js');
const { treeOf: tree } = require('../helpers.js');

const scratch = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'zarvik-forms-')));
test.after(() => fs.rmSync(scratch, { recursive: true, force: true }));
const LINK = 0o120777 << 16;
let counter = 0;
const fresh = (label) => path.join(scratch, `${label}-${counter++}`);
const has = (tool) => spawnSync(tool, ['-h'], { stdio: 'ignore' }).error === undefined;


// What a form did: the tree it left and the error it ended with, with the
// destination replaced by a placeholder so that the forms compare.
function outcome(dest, error) {
  if (!error) return { tree: tree(dest), error: null };
  const seen = { message: error.message, code: error.code };
  for (const key of ['entry', 'errno', 'syscall', 'path']) {
    if (Object.hasOwn(error, key)) seen[key] = typeof error[key] === 'string' ? error[key].split(dest).join('<dest>') : error[key];
  }
  return { tree: tree(dest), error: seen };
}

const FORMS = {
  'viaBuffer': async (dest, file) => ZipReader.withDestinationPath(dest).viaBuffer(fs.readFileSync(file)),
  'viaFile': async (dest, file) => ZipReader.withDestinationPath(dest).viaFile(file),
  'promises viaBuffer': (dest, file) => promises.ZipReader.withDestinationPath(dest).viaBuffer(fs.readFileSync(file)),
  'promises viaFile': (dest, file) => promises.ZipReader.withDestinationPath(dest).viaFile(file),
};

async function allForms(file, prepare = () => {}) {
  const results = {};
  for (const [form, run] of Object.entries(FORMS)) {
    const dest = fresh('dest');
    prepare(dest);
    let error = null;
    try { await run(dest, file); } catch (e) { error = e; }
    results[form] = outcome(dest, error);
  }
  return results;
}

// A source tree for the real tools.
const source = path.join(scratch, 'source');
fs.mkdirSync(path.join(source, 'bin'), { recursive: true });
fs.writeFileSync(path.join(source, 'readme.txt'), 'Hello, zip!\n'.repeat(500));
fs.writeFileSync(path.join(source, 'bin/tool.sh'), '#!/bin/sh\necho hi\n', { mode: 0o755 });
fs.writeFileSync(path.join(source, 'random.bin'), crypto.randomBytes(200_000));
fs.writeFileSync(path.join(source, 'empty'), '');
fs.symlinkSync('../readme.txt', path.join(source, 'bin/link'));

function tool(cmd, args) {
  const r = spawnSync(cmd, args, { cwd: source, encoding: 'utf8' });
  assert.equal(r.status, 0, `${cmd}: ${r.stderr}`);
}
const pythonZip = (method) => (out) => tool('python3', ['-c', `
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.${method}) as z:
    for root, dirs, files in os.walk('.'):
        for name in sorted(files):
            p = os.path.join(root, name)
            if not os.path.islink(p): z.write(p)
`, out]);

const badCrc = () => {
  const bytes = buildZip([{ name: 'ok', content: 'fine' }, { name: 'sub/bad', content: 'x'.repeat(100_000) }, { name: 'after', content: 'a' }]);
  const second = bytes.indexOf(Buffer.from('PK\x01\x02'), bytes.indexOf(Buffer.from('PK\x01\x02')) + 4);
  u32(0xdeadbeef).copy(bytes, second + 16);
  return bytes;
};

const ARCHIVES = [
  ['python stored', pythonZip('ZIP_STORED')],
  ['python deflated', pythonZip('ZIP_DEFLATED')],
  ['python bzip2', pythonZip('ZIP_BZIP2')],
  ['python lzma', pythonZip('ZIP_LZMA')],
  ...(has('zip') ? [['Info-ZIP with a link', (out) => tool('zip', ['-qry', out, '.'])]] : []),
  ...(has('7zz') ? ['Deflate64', 'PPMd', 'BZip2'].map((m) => [`7-Zip ${m}`, (out) => tool('7zz', ['a', '-tzip', '-snl', `-mm=${m}`, out, '.'])]) : []),
  ['traversal', (out) => fs.writeFileSync(out, buildZip([{ name: 'fine' }, { name: 'a/../../evil' }]))],
  ['link out then through it', (out) => fs.writeFileSync(out, buildZip([{ name: 'l', content: '/tmp', attrs: LINK }, { name: 'l/x' }]))],
  ['relative link', (out) => fs.writeFileSync(out, buildZip([{ name: 'l', content: 'sub', attrs: LINK }, { name: 'l/x' }]))],
  ['bad CRC', (out) => fs.writeFileSync(out, badCrc())],
  // Stored data is written from where it lies: over several read windows,
  // and, for the last entry, past its data to the end of the archive.
  ['stored over several windows, the last past the end', (out) => fs.writeFileSync(out, buildZip([
    { name: 'big', content: crypto.randomBytes(1_100_000) }, { name: 'small', content: 'y'.repeat(3000) },
    { name: 'tail', content: 'x'.repeat(70_000), compressedSize: 10_000_000 }]))],
  ['not a zip', (out) => fs.writeFileSync(out, 'hello')],
  ['empty', (out) => fs.writeFileSync(out, '')],
  ['truncated', (out) => fs.writeFileSync(out, buildZip([{ name: 'a', content: 'y'.repeat(5000) }]).subarray(0, 100))],
];

for (const [label, make] of ARCHIVES) {
  test(`forms agree: ${label}`, async () => {
    const file = fresh('archive') + '.zip';
    make(file);
    const results = await allForms(file);
    for (const form of Object.keys(FORMS)) assert.deepEqual(results[form], results.viaBuffer, form);
  });
}

test('forms agree on operating-system failures, which carry errno, syscall and path', async () => {
  const file = fresh('archive') + '.zip';
  fs.writeFileSync(file, buildZip([{ name: 'd/x', content: 'x' }, { name: 'd/x/y', content: 'y' }]));
  const results = await allForms(file);
  for (const form of Object.keys(FORMS)) assert.deepEqual(results[form], results.viaBuffer, form);
  assert.deepEqual(results.viaBuffer.error, {
    message: 'Failed to extract zip archive: i/o error: Not a directory (os error 20)', code: 'InvalidArg',
    entry: 'd/x/y', errno: -20, syscall: 'open', path: '<dest>/d/x/y',
  });
  // An existing directory where a file goes: the OS error names that path.
  const blocked = await allForms(file, (dest) => fs.mkdirSync(path.join(dest, 'd/x'), { recursive: true }));
  assert.deepEqual(blocked.viaFile.error, { ...results.viaBuffer.error, message: 'Failed to extract zip archive: i/o error: Is a directory (os error 21)', entry: 'd/x', errno: -21, path: '<dest>/d/x' });
  const missing = await allForms(path.join(scratch, 'no-such.zip'));
  assert.deepEqual(missing.viaFile.error, { message: 'Failed to open zip archive: i/o error: No such file or directory (os error 2)', code: 'InvalidArg', errno: -2, syscall: 'open', path: path.join(scratch, 'no-such.zip') });
});

test('a file that fails its CRC-32 is removed; the error names the entry; messages are unchanged', async () => {
  const file = fresh('archive') + '.zip';
  fs.writeFileSync(file, badCrc());
  const [result] = Object.values(await allForms(file));
  assert.deepEqual(result.error, { message: 'Failed to extract zip archive: i/o error: Invalid checksum', code: 'InvalidArg', entry: 'sub/bad' });
  assert.deepEqual(Object.keys(result.tree), ['ok', 'sub']);
});

test('abort: before the start, from onEntry at several points, and inside a large entry', async () => {
  // Entries large enough that the extraction is still running when the
  // report that triggers the abort reaches JavaScript.
  const entries = Array.from({ length: 40 }, (_, i) => ({ name: `f${String(i).padStart(2, '0')}`, content: Buffer.alloc(2 << 20, i) }));
  const file = fresh('archive') + '.zip';
  fs.writeFileSync(file, buildZip(entries));
  const names = entries.map((e) => e.name);
  // The writer threads write these 80 MiB in a few milliseconds, before most
  // reports reach JavaScript: the rounds that must stop run on the one
  // writer; with the threads, a round stops or finishes, and leaves a prefix
  // either way.
  const hooks = require('zarvik').init[Symbol.for('zarvik.testHooks')];
  for (const writers of hooks ? ['off', 'auto'] : ['auto']) {
    if (hooks) hooks.setParallelWriters(writers);
    for (const at of [0, 1, 10, 20]) {
      const dest = fresh('abort');
      const controller = new AbortController();
      let seen = 0;
      const extraction = promises.ZipReader.withDestinationPath(dest).viaFile(file, {
        signal: controller.signal,
        onEntry: () => { if (seen++ === at) controller.abort(); },
      });
      const error = await extraction.then(() => null, (e) => e);
      if (writers === 'off' || error !== null) assert.ok(error && error.name === 'AbortError' && error.code === 'ABORT_ERR', `${writers} ${at}: ${error}`);
      // What was written stays, and it is a prefix of the archive's entries.
      const written = fs.existsSync(dest) ? fs.readdirSync(dest).sort() : [];
      assert.deepEqual(written, names.slice(0, written.length));
      assert.ok(written.length >= at, `${written.length} < ${at}`);
      if (error === null) assert.equal(written.length, names.length);
    }
  }
  if (hooks) hooks.setParallelWriters('auto');
  const controller = new AbortController();
  controller.abort(new Error('why'));
  const dest = fresh('abort');
  await assert.rejects(promises.ZipReader.withDestinationPath(dest).viaBuffer(fs.readFileSync(file), { signal: controller.signal }),
    (error) => error.name === 'AbortError' && error.cause.message === 'why');
  assert.equal(fs.existsSync(dest), false);
  // A 128 MiB entry stops at a chunk boundary, well before its end, and the
  // part written is removed: no short file is left looking complete.
  const big = fresh('archive') + '.zip';
  fs.writeFileSync(big, buildZip([{ name: 'small', content: 'kept' }, { name: 'big', content: Buffer.alloc(128 << 20, 7) }]));
  const stop = new AbortController();
  const bigDest = fresh('abort');
  await assert.rejects(promises.ZipReader.withDestinationPath(bigDest).viaFile(big, {
    signal: stop.signal, onEntry: (e) => { if (e.name === 'big') stop.abort(); },
  }), { name: 'AbortError', code: 'ABORT_ERR', entry: 'big' });
  assert.deepEqual(fs.readdirSync(bigDest), ['small']);
});

test('onEntry reports every entry in order; a throwing onEntry rejects with its error', async () => {
  const file = fresh('archive') + '.zip';
  pythonZip('ZIP_DEFLATED')(file);
  const reports = [];
  await promises.ZipReader.withDestinationPath(fresh('dest')).viaFile(file, { onEntry: (e) => reports.push(e) });
  // bytesWritten: the file data written before each entry started.
  let written = 0;
  const expected = ZipReader.listEntries(file).map(({ name, kind, size }) => {
    const report = { name, kind, size, bytesWritten: written };
    if (kind === 'file') written += size;
    return report;
  });
  assert.deepEqual(reports, expected);
  const boom = new Error('boom');
  await assert.rejects(promises.ZipReader.withDestinationPath(fresh('dest')).viaFile(file, { onEntry: () => { throw boom; } }), (e) => e === boom);
  await assert.rejects(promises.ZipReader.withDestinationPath(fresh('dest')).viaFile(file, { onEntry: 3 }), TypeError);
});

test('extractions into one destination run in order; into different ones side by side', async () => {
  const a = fresh('archive') + '.zip';
  const b = fresh('archive') + '.zip';
  fs.writeFileSync(a, buildZip([{ name: 'shared', content: 'from a' }, { name: 'only-a', content: Buffer.alloc(8 << 20, 1) }]));
  fs.writeFileSync(b, buildZip([{ name: 'shared', content: 'from b' }]));
  const dest = fresh('dest');
  await Promise.all([promises.ZipReader.withDestinationPath(dest).viaFile(a), promises.ZipReader.withDestinationPath(dest).viaFile(b)]);
  assert.equal(fs.readFileSync(path.join(dest, 'shared'), 'utf8'), 'from b');
  const dests = [fresh('dest'), fresh('dest'), fresh('dest')];
  await Promise.all(dests.map((d) => promises.ZipReader.withDestinationPath(d).viaFile(a)));
  for (const d of dests) assert.equal(fs.readFileSync(path.join(d, 'shared'), 'utf8'), 'from a');
});

test('worker threads: the path and promise forms give the main thread\'s tree', async () => {
  const file = fresh('archive') + '.zip';
  pythonZip('ZIP_DEFLATED')(file);
  const mainDest = fresh('dest');
  ZipReader.withDestinationPath(mainDest).viaFile(file);
  const dests = [fresh('dest'), fresh('dest')];
  await Promise.all(dests.map((dest, i) => new Promise((resolve, reject) => {
    const worker = new Worker(`
      const { workerData, parentPort } = require('node:worker_threads');
      const { ZipReader } = require(${JSON.stringify(require.resolve('zarvik/promises'))});
      const reader = ZipReader.withDestinationPath(workerData.dest);
      (workerData.sync ? Promise.resolve(require(${JSON.stringify(require.resolve('zarvik'))}).ZipReader.withDestinationPath(workerData.dest).viaFile(workerData.file)) : reader.viaFile(workerData.file))
        .then(() => parentPort.postMessage('ok'), (e) => parentPort.postMessage(e.message));
    `, { eval: true, workerData: { dest, file, sync: i === 0 } });
    worker.once('message', (m) => (m === 'ok' ? resolve() : reject(new Error(m))));
    worker.once('error', reject);
  })));
  for (const dest of dests) assert.deepEqual(tree(dest), tree(mainDest));
});

test('listEntries and readEntry agree with python\'s zipfile', async () => {
  const file = fresh('archive') + '.zip';
  pythonZip('ZIP_DEFLATED')(file);
  fs.appendFileSync(file, ''); // unchanged; the listing below reads the same file
  const theirs = JSON.parse(spawnSync('python3', ['-c', `
import hashlib, json, sys, time, zipfile
z = zipfile.ZipFile(sys.argv[1])
print(json.dumps([dict(name=i.filename, size=i.file_size, compressedSize=i.compress_size, method=i.compress_type,
  mode=i.external_attr >> 16, mtime=time.mktime(i.date_time + (0, 0, -1)) * 1000,
  sha=hashlib.sha256(z.read(i)).hexdigest()) for i in z.infolist()]))
`, file], { encoding: 'utf8' }).stdout);
  const bytes = fs.readFileSync(file);
  for (const listed of [ZipReader.listEntries(file), ZipReader.listEntries(bytes), await promises.ZipReader.listEntries(file)]) {
    assert.deepEqual(listed.map((e) => ({ name: e.name, size: e.size, compressedSize: e.compressedSize, method: e.method, mode: e.mode, mtime: e.mtime.getTime() })),
      theirs.map(({ sha, ...rest }) => rest));
    assert.ok(listed.every((e) => e.kind === 'file' && e.encrypted === false));
  }
  for (const entry of theirs) {
    const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');
    assert.equal(sha(ZipReader.readEntry(file, entry.name)), entry.sha);
    assert.equal(sha(ZipReader.readEntry(bytes, entry.name)), entry.sha);
    assert.equal(sha(await promises.ZipReader.readEntry(file, entry.name, { maxSize: entry.size })), entry.sha);
  }
});

test('readEntry: the size limit, a missing entry, a bad CRC and a lying declared size', async () => {
  const deflated = require('node:zlib').deflateRawSync(Buffer.alloc(1 << 20));
  const lying = buildZip([{ name: 'bomb', content: Buffer.alloc(1 << 20), method: 8, data: deflated, uncompressedSize: 10 }]);
  const limit = 'Failed to extract zip archive: i/o error: entry is larger than the size limit of 1000 bytes';
  assert.throws(() => ZipReader.readEntry(lying, 'bomb', { maxSize: 1000 }), { message: limit, code: 'InvalidArg', entry: 'bomb' });
  assert.throws(() => ZipReader.readEntry(badCrc(), 'sub/bad'), { message: 'Failed to extract zip archive: i/o error: Invalid checksum', entry: 'sub/bad' });
  assert.throws(() => ZipReader.readEntry(badCrc(), 'nope'), { message: 'Failed to extract zip archive: specified file not found in archive', code: 'InvalidArg' });
  await assert.rejects(promises.ZipReader.readEntry(Buffer.from('junk'), 'x'), { message: 'Failed to open zip archive: invalid Zip archive: Could not find EOCD' });
  assert.throws(() => ZipReader.readEntry(badCrc(), 'ok', { maxSize: -1 }), { code: 'NumberExpected' });
  // A limit is a whole number of bytes: a fraction is refused, never cut down.
  for (const maxSize of [1.9, 4.5, 0.5, Number.MIN_VALUE, NaN, Infinity, 2 ** 53]) {
    const refused = { message: 'options.maxSize must be a non-negative integer', code: 'NumberExpected' };
    assert.throws(() => ZipReader.readEntry(badCrc(), 'ok', { maxSize }), refused);
    await assert.rejects(promises.ZipReader.readEntry(badCrc(), 'ok', { maxSize }), refused);
  }
  assert.equal(ZipReader.readEntry(badCrc(), 'ok', { maxSize: 2 ** 53 - 1 }).toString(), 'fine');
  assert.equal(ZipReader.readEntry(badCrc(), 'ok', { maxSize: 4 }).toString(), 'fine');
});

test('the added methods are not enumerable; the class shows what it always showed', () => {
  assert.deepEqual(Object.keys(ZipReader.prototype), ['viaBuffer']);
  assert.deepEqual(Object.keys(ZipReader), []);
  for (const name of ['listEntries', 'readEntry']) assert.equal(Object.getOwnPropertyDescriptor(ZipReader, name).enumerable, false);
  assert.equal(Object.getOwnPropertyDescriptor(ZipReader.prototype, 'viaFile').enumerable, false);
});

test('an archive file that shrinks while it is being opened fails cleanly, never with SIGBUS', async (t) => {
  // A large sparse file with no end record: opening scans all of it, and the
  // file is cut to nothing meanwhile.
  const file = fresh('shrinking') + '.zip';
  const texts = new Set();
  for (let round = 0; round < 5; round++) {
    fs.writeFileSync(file, '');
    fs.truncateSync(file, 256 << 20);
    const listing = promises.ZipReader.listEntries(file);
    await new Promise((resolve) => setTimeout(resolve, 2 + round * 3));
    fs.truncateSync(file, 0);
    const error = await listing.then(() => null, (e) => e);
    assert.ok(error, 'an archive without end record cannot list');
    texts.add(error.message);
    if (error.message.includes("changed")) break;
  }
  t.diagnostic(`outcomes: ${[...texts].join(' | ')}`);
  for (const text of texts) {
    assert.ok(['Failed to open zip archive: i/o error: archive file changed while it was read',
      'Failed to open zip archive: invalid Zip archive: Could not find EOCD'].includes(text), text);
  }
});
