'use strict';
// Failures told apart by `reason` (the errno name, or the archive's failure
// class) in every form; the listing's `refused` agreeing with what
// extraction refuses; an abort naming its entry and leaving no short file.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { ZipReader } = require('zarvik');
const promises = require('zarvik/promises');
const { buildZip, u32 } = require('./zip_writer.js');

const scratch = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'zarvik-reasons-')));
test.after(() => fs.rmSync(scratch, { recursive: true, force: true }));
const LINK = 0o120777 << 16;
let counter = 0;
const fresh = (label) => path.join(scratch, `${label}-${counter++}`);

function run(cmd, args, cwd) {
  const r = spawnSync(cmd, args, { cwd, encoding: 'utf8' });
  assert.equal(r.status, 0, `${cmd}: ${r.stderr}`);
}

// An archive of one small file made by a real tool with its own options.
function byTool(cmd, argsFor) {
  return (out) => {
    const dir = fresh('src');
    fs.mkdirSync(dir);
    fs.writeFileSync(path.join(dir, 'secret.txt'), 'not for you\n'.repeat(100));
    run(cmd, argsFor(out), dir);
  };
}
const write = (entries) => (out) => fs.writeFileSync(out, buildZip(entries));

function badCrc(out) {
  const bytes = buildZip([{ name: 'ok', content: 'fine' }, { name: 'bad', content: 'x'.repeat(1000) }]);
  const second = bytes.indexOf(Buffer.from('PK\x01\x02'), bytes.indexOf(Buffer.from('PK\x01\x02')) + 4);
  u32(0xdeadbeef).copy(bytes, second + 16);
  fs.writeFileSync(out, bytes);
}

// [label, make the archive (null: there is none), prepare the destination, reason, entry]
const FAILURES = [
  ['no such archive', null, null, 'ENOENT', undefined],
  ['not a zip', (out) => fs.writeFileSync(out, 'hello'), null, 'ZIP_CORRUPT', undefined],
  ['truncated directory', (out) => fs.writeFileSync(out, buildZip([{ name: 'a', content: 'y'.repeat(500) }]).subarray(0, 60)), null, 'ZIP_CORRUPT', undefined],
  ['corrupt Deflate data', write([{ name: 'z', content: 'abc', method: 8, data: Buffer.from([0xff, 0xff, 0xff, 0xff]) }]), null, 'ZIP_CORRUPT', 'z'],
  ['traversal', write([{ name: 'fine' }, { name: 'a/../../evil' }]), null, 'ZIP_UNSAFE_PATH', 'a/../../evil'],
  ['NUL in a name', write([{ name: 'a\0b' }]), null, 'ZIP_UNSAFE_PATH', 'a\0b'],
  ['link out, then through it', write([{ name: 'l', content: '/tmp', attrs: LINK }, { name: 'l/x' }]), null, 'ZIP_UNSAFE_SYMLINK', 'l/x'],
  ['relative link, then through it', write([{ name: 'l', content: 'sub', attrs: LINK }, { name: 'l/x' }]), null, 'ZIP_UNSAFE_SYMLINK', 'l/x'],
  ['bad CRC-32', badCrc, null, 'ZIP_CHECKSUM', 'bad'],
  ['unknown method', write([{ name: 'm', content: 'abc', method: 77 }]), null, 'ZIP_UNSUPPORTED_METHOD', 'm'],
  ['ZipCrypto (Info-ZIP zip -P)', byTool('zip', (out) => ['-q', '-P', 'pw', out, 'secret.txt']), null, 'ZIP_ENCRYPTED', 'secret.txt'],
  ['AES-256 (7zz -mem=AES256)', byTool('7zz', (out) => ['a', '-tzip', '-ppw', '-mem=AES256', out, 'secret.txt']), null, 'ZIP_ENCRYPTED', 'secret.txt'],
  ['overlapping entries', write([{ name: 'a', content: 'data' }, { name: 'b', pointAt: 0 }]), null, 'ZIP_OVERLAP', undefined],
  ['link target over 64 KiB', write([{ name: 'l', content: 'x'.repeat(70_000), attrs: LINK }]), null, 'ZIP_LIMIT', 'l'],
  ['file where a folder goes', write([{ name: 'd/x', content: 'x' }, { name: 'd/x/y', content: 'y' }]), null, 'ENOTDIR', 'd/x/y'],
  ['link where a file is', write([{ name: 'd/x', content: 'x' }, { name: 'd\\x', content: 'target', attrs: LINK }]), null, 'EEXIST', 'd\\x'],
  ['folder where a file goes', write([{ name: 'd/x', content: 'x' }]), (dest) => { fs.mkdirSync(path.join(dest, 'd/x'), { recursive: true }); }, 'EISDIR', 'd/x'],
  ['destination is a file', write([{ name: 'a' }]), (dest) => { fs.rmdirSync(dest); fs.writeFileSync(dest, 'a file'); }, 'EEXIST', undefined],
  ['destination under a file', write([{ name: 'a' }]), (dest) => { fs.writeFileSync(path.join(dest, 'f'), ''); return path.join(dest, 'f', 'out'); }, 'ENOTDIR', undefined],
  ['NUL in the destination', write([{ name: 'a' }]), 'nul', 'EINVAL', undefined],
];

const FORMS = {
  'viaBuffer': async (dest, file) => ZipReader.withDestinationPath(dest).viaBuffer(fs.readFileSync(file)),
  'viaFile': async (dest, file) => ZipReader.withDestinationPath(dest).viaFile(file),
  'promises viaBuffer': (dest, file) => promises.ZipReader.withDestinationPath(dest).viaBuffer(fs.readFileSync(file)),
  'promises viaFile': (dest, file) => promises.ZipReader.withDestinationPath(dest).viaFile(file),
};

for (const [label, make, prepare, reason, entry] of FAILURES) {
  test(`reason ${reason}: ${label}`, async () => {
    const file = fresh('archive') + '.zip';
    if (make) make(file);
    for (const [form, extract] of Object.entries(FORMS)) {
      if (!make && form.endsWith('viaBuffer')) continue; // a Buffer is never missing
      let dest = fresh('dest');
      if (prepare === 'nul') dest += '\0x';
      else if (prepare) { fs.mkdirSync(dest, { recursive: true }); dest = prepare(dest) ?? dest; }
      const error = await extract(dest, file).then(() => null, (e) => e);
      assert.ok(error, `${form} must fail`);
      assert.equal(error.code, 'InvalidArg', form);
      assert.equal(error.reason, reason, `${form}: ${error.message}`);
      assert.equal(error.entry, entry, form);
      // Only an operating-system failure carries errno, and then its name is the reason.
      if (reason.startsWith('ZIP_') || prepare === 'nul') assert.equal(error.errno, undefined, form);
      else assert.equal(typeof error.errno, 'number', form);
    }
  });
}

// Refusals the caller's options make: [label, entries, options, reason, entry]
const OPTION_REFUSALS = [
  ['maxEntries', [{ name: 'a', content: 'x' }, { name: 'b', content: 'y' }], { maxEntries: 1 }, 'ZIP_LIMIT', 'b'],
  ['maxEntryBytes', [{ name: 'a', content: 'x'.repeat(100) }], { maxEntryBytes: 10 }, 'ZIP_LIMIT', 'a'],
  ['maxTotalBytes', [{ name: 'a', content: 'x'.repeat(60) }, { name: 'b', content: 'y'.repeat(60) }], { maxTotalBytes: 100 }, 'ZIP_LIMIT', 'b'],
  ['exactSizes', [{ name: 'z', content: Buffer.alloc(4096), method: 8, data: zlib.deflateRawSync(Buffer.alloc(4096)), uncompressedSize: 10 }], { exactSizes: true }, 'ZIP_SIZE_MISMATCH', 'z'],
  ["symlinks: 'refuse'", [{ name: 'l', content: 'x', attrs: LINK }], { symlinks: 'refuse' }, 'ZIP_SYMLINK', 'l'],
  ["symlinks: 'inside'", [{ name: 'l', content: '/etc', attrs: LINK }], { symlinks: 'inside' }, 'ZIP_UNSAFE_SYMLINK', 'l'],
];

for (const [label, entries, options, reason, entry] of OPTION_REFUSALS) {
  test(`reason ${reason}: ${label}`, async () => {
    const file = fresh('archive') + '.zip';
    fs.writeFileSync(file, buildZip(entries));
    const forms = {
      'viaBuffer': async (dest) => ZipReader.withDestinationPath(dest).viaBuffer(fs.readFileSync(file), options),
      'viaFile': async (dest) => ZipReader.withDestinationPath(dest).viaFile(file, options),
      'promises viaBuffer': (dest) => promises.ZipReader.withDestinationPath(dest).viaBuffer(fs.readFileSync(file), options),
      'promises viaFile': (dest) => promises.ZipReader.withDestinationPath(dest).viaFile(file, options),
    };
    for (const [form, extract] of Object.entries(forms)) {
      const error = await extract(fresh('dest')).then(() => null, (e) => e);
      assert.ok(error, `${form} must fail`);
      assert.equal(error.code, 'InvalidArg', form);
      assert.equal(error.reason, reason, `${form}: ${error.message}`);
      assert.equal(error.entry, entry, form);
      assert.equal(error.errno, undefined, form);
    }
  });
}

test('readEntry: the size limit, a missing entry, a bad CRC-32, a missing archive', async () => {
  const file = fresh('archive') + '.zip';
  badCrc(file);
  const lying = buildZip([{ name: 'bomb', content: Buffer.alloc(1 << 20), method: 8, data: zlib.deflateRawSync(Buffer.alloc(1 << 20)), uncompressedSize: 10 }]);
  const rows = [
    [lying, 'bomb', { maxSize: 1000 }, 'ZIP_LIMIT'],
    [file, 'nope', undefined, 'ZIP_ENTRY_NOT_FOUND'],
    [file, 'bad', undefined, 'ZIP_CHECKSUM'],
    [path.join(scratch, 'missing.zip'), 'x', undefined, 'ENOENT'],
  ];
  for (const [source, name, options, reason] of rows) {
    assert.throws(() => ZipReader.readEntry(source, name, options), { code: 'InvalidArg', reason });
    await assert.rejects(promises.ZipReader.readEntry(source, name, options), { code: 'InvalidArg', reason });
  }
});

// [entries, refused by default, refused under symlinks: 'inside']
const LISTINGS = [
  [[{ name: 'ok' }, { name: 'a/../fine' }, { name: '/abs/x' }, { name: 'C:\\win\\x' }], [null, null, null, null], [null, null, null, null]],
  [[{ name: 'a/../../evil' }, { name: '../x' }, { name: 'a\0b' }, { name: 'ok' }], ['ZIP_UNSAFE_PATH', 'ZIP_UNSAFE_PATH', 'ZIP_UNSAFE_PATH', null], ['ZIP_UNSAFE_PATH', 'ZIP_UNSAFE_PATH', 'ZIP_UNSAFE_PATH', null]],
  [[
    { name: 'up', content: '../out', attrs: LINK },
    { name: 'sub/side', content: '../in', attrs: LINK },
    { name: 'sub/up', content: '../../out', attrs: LINK },
    { name: 'sub/round', content: 'x/../../../out', attrs: LINK },
    { name: 'abs', content: '/etc', attrs: LINK },
    { name: 'dot', content: './a/./b', attrs: LINK },
    // A backslash is a plain character in a target the system reads.
    { name: 'back', content: '..\\..\\x', attrs: LINK },
  ], [null, null, null, null, null, null, null],
  ['ZIP_UNSAFE_SYMLINK', null, 'ZIP_UNSAFE_SYMLINK', 'ZIP_UNSAFE_SYMLINK', null, null, null]],
  // A link whose target cannot be read is refused for what reading it meets.
  [[{ name: 'l', content: '../x', attrs: LINK, crc: 1 }, { name: 'm', content: 'x'.repeat(70_000), attrs: LINK }], [null, null], ['ZIP_CHECKSUM', 'ZIP_LIMIT']],
];

test('listEntries: `refused` judges names, and link targets under symlinks: inside', async () => {
  for (const [entries, plain, inside] of LISTINGS) {
    const bytes = buildZip(entries);
    const file = fresh('archive') + '.zip';
    fs.writeFileSync(file, bytes);
    const label = entries.map((e) => e.name).join(',');
    for (const source of [bytes, file]) {
      assert.deepEqual(ZipReader.listEntries(source).map((e) => e.refused), plain, label);
      assert.deepEqual((await promises.ZipReader.listEntries(source)).map((e) => e.refused), plain, label);
      assert.deepEqual(ZipReader.listEntries(source, { symlinks: 'inside' }).map((e) => e.refused), inside, label);
      assert.deepEqual((await promises.ZipReader.listEntries(source, { symlinks: 'inside' })).map((e) => e.refused), inside, label);
    }
  }
  for (const symlinks of [1, 'follow']) {
    assert.throws(() => ZipReader.listEntries(buildZip([]), { symlinks }),
      { code: 'StringExpected', message: "options.symlinks must be 'create', 'inside', 'skip' or 'refuse'" });
  }
  assert.throws(() => ZipReader.listEntries(buildZip([]), 5), { code: 'ObjectExpected', message: 'options must be an object' });
});

test('a name the listing refuses is the one extraction fails on, with the same reason', async () => {
  for (const [entries, plain] of LISTINGS) {
    const bytes = buildZip(entries);
    const first = plain.findIndex((r) => r !== null);
    if (first < 0) continue;
    const error = await promises.ZipReader.withDestinationPath(fresh('dest')).viaBuffer(bytes).then(() => null, (e) => e);
    assert.equal(error.entry, entries[first].name);
    assert.equal(error.reason, plain[first]);
  }
});

// Stops an extraction of many 8 MiB entries (written from buffers decoded
// ahead) or one 64 MiB entry (streamed) as a chosen entry starts; whichever
// entry the stop lands in, it is named and absent, and every file left is
// whole.
test('an abort names the entry it stopped in and leaves no partly written file', async () => {
  const shapes = [
    Array.from({ length: 12 }, (_, i) => ({ name: `e${String(i).padStart(2, '0')}`, content: Buffer.alloc(8 << 20, i + 1) })),
    [{ name: 'small', content: 'kept' }, { name: 'big', content: Buffer.alloc(64 << 20, 7) }],
  ];
  for (const entries of shapes) {
    const file = fresh('archive') + '.zip';
    fs.writeFileSync(file, buildZip(entries));
    const sizes = new Map(entries.map((e) => [e.name, e.content.length]));
    let stopped = 0;
    for (let round = 0; round < 4; round++) {
      const dest = fresh('abort');
      const stop = new AbortController();
      const at = entries.length > 2 ? 1 + round : 1;
      const error = await promises.ZipReader.withDestinationPath(dest).viaFile(file, {
        signal: stop.signal, onEntry: (e) => { if (e.name === entries[at].name) stop.abort(); },
      }).then(() => null, (e) => e);
      if (error === null) continue; // finished before the stop arrived: nothing to judge
      stopped++;
      assert.equal(error.name, 'AbortError');
      assert.equal(error.code, 'ABORT_ERR');
      assert.ok(error instanceof promises.AbortError);
      const left = fs.readdirSync(dest);
      if (error.entry !== undefined) assert.ok(!left.includes(error.entry), `${error.entry} was left`);
      for (const name of left) assert.equal(fs.statSync(path.join(dest, name)).size, sizes.get(name), name);
    }
    assert.ok(stopped > 0, 'no round was stopped');
  }
  // The 64 MiB entry is still being written when the stop lands.
  const file = fresh('archive') + '.zip';
  fs.writeFileSync(file, buildZip(shapes[1]));
  const stop = new AbortController();
  await assert.rejects(promises.ZipReader.withDestinationPath(fresh('abort')).viaFile(file, {
    signal: stop.signal, onEntry: (e) => { if (e.name === 'big') stop.abort(); },
  }), { name: 'AbortError', entry: 'big' });
});

test('readEntry stopped by its signal names the entry', async () => {
  const bytes = buildZip([{ name: 'big', content: Buffer.alloc(64 << 20, 1) }]);
  const stop = new AbortController();
  const read = promises.ZipReader.readEntry(bytes, 'big', { signal: stop.signal });
  stop.abort();
  await assert.rejects(read, { name: 'AbortError', code: 'ABORT_ERR', entry: 'big' });
});

// [label, make the call (sync), own keys in order, details]
function detailCases() {
  const dest = fresh('dest');
  fs.mkdirSync(dest);
  fs.writeFileSync(path.join(dest, 'f'), '');
  const missing = path.join(scratch, 'no-such.zip');
  const one = buildZip([{ name: 'a', content: 'x' }]);
  const underFile = buildZip([{ name: 'f/x', content: 'x' }]);
  return [
    ['no such archive', () => ZipReader.readEntry(missing, 'a'), (p) => p.ZipReader.readEntry(missing, 'a'),
      { message: 'Failed to open zip archive: i/o error: No such file or directory (os error 2)',
        code: 'InvalidArg', reason: 'ENOENT', errno: -os.constants.errno.ENOENT, syscall: 'open', path: missing }],
    ['no such entry', () => ZipReader.readEntry(one, 'missing'), (p) => p.ZipReader.readEntry(one, 'missing'),
      { message: 'Failed to extract zip archive: specified file not found in archive',
        code: 'InvalidArg', reason: 'ZIP_ENTRY_NOT_FOUND', entry: 'missing' }],
    ['a file where a folder goes', () => ZipReader.withDestinationPath(dest).viaBuffer(underFile),
      (p) => p.ZipReader.withDestinationPath(dest).viaBuffer(underFile),
      { message: 'Failed to extract zip archive: i/o error: Not a directory (os error 20)',
        code: 'InvalidArg', reason: 'ENOTDIR', entry: 'f/x', errno: -os.constants.errno.ENOTDIR, syscall: 'open',
        path: path.join(dest, 'f', 'x') }],
  ];
}

function ownDetails(error) {
  const shape = { message: error.message };
  for (const key of Object.keys(error)) shape[key] = error[key];
  return shape;
}

test('an archive failure carries code, then reason, entry, errno, syscall and path, in that order', async () => {
  for (const [label, call, promised, expected] of detailCases()) {
    let thrown;
    assert.throws(call, (e) => { thrown = e; return true; }, label);
    assert.deepEqual(Object.keys(thrown), Object.keys(expected).slice(1), label);
    assert.deepEqual(ownDetails(thrown), expected, label);
    const rejected = await promised(promises).then(() => null, (e) => e);
    assert.deepEqual(Object.keys(rejected), Object.keys(expected).slice(1), `promises ${label}`);
    assert.deepEqual(ownDetails(rejected), expected, `promises ${label}`);
  }
});

test('a detail that cannot be set is left out, and the same error reaches the caller', async (t) => {
  for (const name of ['reason', 'entry', 'errno', 'syscall', 'path']) {
    const setter = t.mock.fn(() => { throw new Error(`no ${name} here`); });
    Object.defineProperty(Error.prototype, name, { set: setter, configurable: true });
    try {
      for (const [label, call, promised, expected] of detailCases()) {
        const wanted = { ...expected };
        delete wanted[name];
        let thrown;
        assert.throws(call, (e) => { thrown = e; return true; }, `${name}: ${label}`);
        assert.deepEqual(ownDetails(thrown), wanted, `${name}: ${label}`);
        const rejected = await promised(promises).then(() => null, (e) => e);
        assert.deepEqual(ownDetails(rejected), wanted, `${name}: promises ${label}`);
      }
      assert.ok(setter.mock.callCount() > 0, `${name}: the setter ran`);
    } finally {
      delete Error.prototype[name];
    }
  }
});
