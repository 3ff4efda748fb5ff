'use strict';
// The extraction options: limits that bind what an archive can make the
// extraction write (against what it declares and against what it decodes to),
// exact sizes, and what becomes of symbolic links. Every form takes them the
// same way and leaves the same tree with the same error.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { ZipReader } = require('zarvik');
const promises = require('zarvik/promises');
const { treeOf: tree } = require('../helpers.js');

const scratch = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'zarvik-options-')));
test.after(() => fs.rmSync(scratch, { recursive: true, force: true }));
let counter = 0;
const fresh = (label) => path.join(scratch, `${label}-${counter++}`);

// An archive written by python's zipfile: [name, text or {zeros}, link target?].
function pythonZip(entries, method = 'ZIP_DEFLATED') {
  const file = fresh('archive') + '.zip';
  const script = `
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name, data, link in json.loads(sys.argv[2]):
        info = zipfile.ZipInfo(name)
        info.compress_type = getattr(zipfile, sys.argv[3])
        info.create_system = 3
        info.external_attr = (0o120777 if link else (0o40755 if name.endswith('/') else 0o100644)) << 16
        z.writestr(info, b'\\0' * data['zeros'] if isinstance(data, dict) else data.encode())
`;
  const r = spawnSync('python3', ['-c', script, file, JSON.stringify(entries), method], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return file;
}

// Rewrites the uncompressed size of entry `name` in its local and central
// headers: the archive then declares `size` whatever its data decodes to.
function declareSize(file, name, size) {
  const bytes = fs.readFileSync(file);
  const wanted = Buffer.from(name);
  let patched = 0;
  for (let at = 0; at + 46 <= bytes.length; at++) {
    if (bytes.readUInt32LE(at) === 0x04034b50) {
      const length = bytes.readUInt16LE(at + 26);
      if (bytes.subarray(at + 30, at + 30 + length).equals(wanted)) { bytes.writeUInt32LE(size, at + 22); patched++; }
    } else if (bytes.readUInt32LE(at) === 0x02014b50) {
      const length = bytes.readUInt16LE(at + 28);
      if (bytes.subarray(at + 46, at + 46 + length).equals(wanted)) { bytes.writeUInt32LE(size, at + 24); patched++; }
    }
  }
  assert.equal(patched, 2, `both headers of ${name}`);
  fs.writeFileSync(file, bytes);
  return file;
}

const FORMS = {
  'viaBuffer': async (dest, file, options) => ZipReader.withDestinationPath(dest).viaBuffer(fs.readFileSync(file), options),
  'viaFile': async (dest, file, options) => ZipReader.withDestinationPath(dest).viaFile(file, options),
  'promises viaBuffer': (dest, file, options) => promises.ZipReader.withDestinationPath(dest).viaBuffer(fs.readFileSync(file), options),
  'promises viaFile': (dest, file, options) => promises.ZipReader.withDestinationPath(dest).viaFile(file, options),
};

function outcome(dest, error) {
  const seen = error ? { name: error.name, message: error.message, code: error.code, entry: error.entry } : null;
  return { tree: tree(dest), error: seen };
}

// Runs every form on `file` (or on the archive `file(dest)` makes for each
// destination) and checks that all of them left `expected(dest)`.
async function inEveryForm(file, options, check) {
  for (const [form, run] of Object.entries(FORMS)) {
    const dest = fresh('dest');
    let error = null;
    try { await run(dest, typeof file === 'function' ? file(dest) : file, options); } catch (e) { error = e; }
    check(outcome(dest, error), form, dest);
  }
}

const ZEROS = 2 << 20;
const HELLO = 'file 420 5 2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824';
// 2 MiB of zeros declaring 1,000 bytes between two honest entries.
const lying = (method) => declareSize(pythonZip([['first.txt', 'hello', false], ['bomb', { zeros: ZEROS }, false], ['last.txt', 'hello', false]], method), 'bomb', 1000);
// An entry declaring more than it holds.
const short = (method) => declareSize(pythonZip([['first.txt', 'hello', false], ['short', 'abc', false]], method), 'short', 10);
const failure = (text, entry) => ({ name: 'Error', message: `Failed to extract zip archive: ${text}`, code: 'InvalidArg', entry });

const SIZE_CASES = [
  { name: 'no options: the lie is written whole', archive: lying, options: undefined, error: null, files: ['first.txt', 'bomb', 'last.txt'] },
  { name: 'maxEntryBytes stops the lie', archive: lying, options: { maxEntryBytes: 64 << 10 },
    error: failure('i/o error: entry is larger than the size limit of 65536 bytes', 'bomb'), files: ['first.txt'] },
  { name: 'maxTotalBytes stops the lie', archive: lying, options: { maxTotalBytes: 300 << 10 },
    error: failure('i/o error: archive is larger than the total size limit of 307200 bytes', 'bomb'), files: ['first.txt'] },
  { name: 'exactSizes stops the lie at its declared size', archive: lying, options: { exactSizes: true },
    error: failure('i/o error: entry is longer than its declared size of 1000 bytes', 'bomb'), files: ['first.txt'] },
  { name: 'exactSizes: an entry shorter than declared', archive: short, options: { exactSizes: true },
    error: failure('i/o error: entry is shorter than its declared size of 10 bytes', 'short'), files: ['first.txt'] },
  { name: 'limits the archive keeps to', archive: lying, options: { maxEntries: 3, maxEntryBytes: ZEROS, maxTotalBytes: ZEROS + 10 },
    error: null, files: ['first.txt', 'bomb', 'last.txt'] },
  // Declared too much: refused before anything is written, the destination included.
  { name: 'maxEntries below the count', archive: lying, options: { maxEntries: 2 },
    error: failure('i/o error: archive has more entries than the limit of 2', 'last.txt'), files: null },
  { name: 'maxEntries 0', archive: lying, options: { maxEntries: 0 },
    error: failure('i/o error: archive has more entries than the limit of 0', 'first.txt'), files: null },
  { name: 'maxEntryBytes below a declared size', archive: lying, options: { maxEntryBytes: 999 },
    error: failure('i/o error: entry is larger than the size limit of 999 bytes', 'bomb'), files: null },
  { name: 'maxTotalBytes below the declared sum', archive: lying, options: { maxTotalBytes: 1009 },
    error: failure('i/o error: archive is larger than the total size limit of 1009 bytes', 'last.txt'), files: null },
];

// Stored data is written from where it lies, by another path than decoded data.
for (const [c, method] of SIZE_CASES.flatMap((c) => [[c, 'ZIP_DEFLATED'], [c, 'ZIP_STORED']])) {
  test(`sizes in every form (${method}): ${c.name}`, async () => {
    const file = c.archive(method);
    await inEveryForm(file, c.options, (seen, form) => {
      assert.deepEqual(seen.error, c.error, form);
      if (c.files === null) {
        assert.deepEqual(seen.tree, {}, `${form}: nothing written`);
        return;
      }
      assert.deepEqual(Object.keys(seen.tree).sort(), [...c.files].sort(), form);
      assert.equal(seen.tree['first.txt'], HELLO, form);
      if (seen.tree.bomb) assert.match(seen.tree.bomb, new RegExp(`^file 420 ${ZEROS} `), form);
    });
  });
}

test('a limit met in the last entry leaves the entries before it complete', async () => {
  const file = declareSize(pythonZip([['a', 'hello', false], ['b', { zeros: 1 << 20 }, false]]), 'b', 5);
  const dest = fresh('dest');
  assert.throws(() => ZipReader.withDestinationPath(dest).viaFile(file, { maxTotalBytes: 100_000 }), { entry: 'b' });
  assert.deepEqual(Object.keys(tree(dest)), ['a']);
  assert.equal(fs.readFileSync(path.join(dest, 'a'), 'utf8'), 'hello');
});

// ---- Symbolic links ------------------------------------------------------------

const linkOut = failure('invalid Zip archive: symbolic link target leads outside the destination');
const linksRefused = failure('unsupported Zip archive: symbolic links are not allowed');

const LINK_CASES = [
  {
    name: 'a link out after a link in',
    archive: () => pythonZip([['sub/target.txt', 'hello', false], ['in', 'sub/target.txt', true], ['out', '/etc/passwd', true]]),
    expect: {
      create: { error: null, links: { in: 'sub/target.txt', out: '/etc/passwd' } },
      inside: { error: { ...linkOut, entry: 'out' }, links: { in: 'sub/target.txt' } },
      skip: { error: null, links: {}, files: { 'sub/target.txt': HELLO } },
      refuse: { error: { ...linksRefused, entry: 'in' }, nothing: true },
    },
  },
  {
    // Climbing back with "..": as far as the destination from the link's
    // own directory, and never after a name (the system would climb from
    // wherever that name leads by then).
    name: 'relative links that climb',
    archive: () => pythonZip([['sub/t', 'hello', false], ['sub/ok', '../sub/t', true], ['sub/top', '..', true], ['bad', 'sub/../../x', true]]),
    expect: {
      create: { error: null, links: { 'sub/ok': '../sub/t', 'sub/top': '..', bad: 'sub/../../x' } },
      inside: { error: { ...linkOut, entry: 'bad' }, links: { 'sub/ok': '../sub/t', 'sub/top': '..' } },
      skip: { error: null, links: {} },
      refuse: { error: { ...linksRefused, entry: 'sub/ok' }, nothing: true },
    },
  },
  {
    // "d" leads to the destination itself, so "d/l" is made in the
    // destination, where "../x" climbs out; by its name it would not.
    name: 'a link whose parent is a link to the destination',
    archive: (dest) => pythonZip([['d', dest, true], ['d/l', '../x', true]]),
    expect: {
      create: { error: null, links: { d: '<dest>', l: '../x' } },
      inside: { error: { ...linkOut, entry: 'd/l' }, links: { d: '<dest>' } },
      skip: { error: null, links: {} },
      refuse: { error: { ...linksRefused, entry: 'd' }, nothing: true },
    },
  },
  {
    // "e" leads three levels down, so "../../../y" from there stays inside,
    // though by its name "e/m" it would climb out; absolute targets inside
    // the destination are kept.
    name: 'a link whose parent is a link three levels down',
    archive: (dest) => pythonZip([['p/q/r/', '', false], ['e', `${dest}/p/q/r`, true], ['e/m', '../../../y', true], ['abs', `${dest}/p/q`, true]]),
    expect: {
      create: { error: null, links: { e: '<dest>/p/q/r', 'p/q/r/m': '../../../y', abs: '<dest>/p/q' } },
      inside: { error: null, links: { e: '<dest>/p/q/r', 'p/q/r/m': '../../../y', abs: '<dest>/p/q' } },
      skip: { error: null, links: {} },
      refuse: { error: { ...linksRefused, entry: 'e' }, nothing: true },
    },
  },
  {
    // The archive is refused at its second entry; the link made by the first
    // must not be left pointing out.
    name: 'a link out used by a later entry',
    archive: () => pythonZip([['etc', '/etc', true], ['etc/x', 'hello', false]]),
    expect: {
      create: { error: { ...failure('invalid Zip archive: Symlink is not inherently safe'), entry: 'etc/x' }, links: { etc: '/etc' } },
      inside: { error: { ...linkOut, entry: 'etc' }, links: {} },
      skip: { error: null, links: {}, files: { 'etc/x': HELLO } },
      refuse: { error: { ...linksRefused, entry: 'etc' }, nothing: true },
    },
  },
];

function linksOf(seen, dest) {
  const links = {};
  for (const [name, what] of Object.entries(seen.tree)) {
    if (what.startsWith('link ')) links[name] = what.slice(5).split(dest).join('<dest>');
  }
  return links;
}

for (const c of LINK_CASES) {
  for (const [policy, expected] of Object.entries(c.expect)) {
    test(`symlinks '${policy}' in every form: ${c.name}`, async () => {
      await inEveryForm(c.archive, { symlinks: policy }, (seen, form, dest) => {
        assert.deepEqual(seen.error, expected.error ?? null, form);
        if (expected.nothing) {
          assert.deepEqual(seen.tree, {}, `${form}: nothing written`);
          return;
        }
        assert.deepEqual(linksOf(seen, dest), expected.links, form);
        for (const [name, what] of Object.entries(expected.files ?? {})) assert.equal(seen.tree[name], what, form);
      });
    });
  }
  test(`symlinks 'create' is what no option does: ${c.name}`, async () => {
    await inEveryForm(c.archive, undefined, (seen, form, dest) => {
      assert.deepEqual(seen.error, c.expect.create.error ?? null, form);
      assert.deepEqual(linksOf(seen, dest), c.expect.create.links, form);
    });
  });
}

test("symlinks 'skip' reports each link to onEntry as skipped, and only those", async () => {
  const file = pythonZip([['sub/target.txt', 'hello', false], ['in', 'sub/target.txt', true], ['out', '/etc/passwd', true]]);
  for (const method of ['viaBuffer', 'viaFile']) {
    const seen = [];
    const source = method === 'viaFile' ? file : fs.readFileSync(file);
    await promises.ZipReader.withDestinationPath(fresh('dest'))[method](source, { symlinks: 'skip', onEntry: (e) => seen.push(e) });
    assert.deepEqual(seen, [
      { name: 'sub/target.txt', kind: 'file', size: 5, bytesWritten: 0 },
      { name: 'in', kind: 'symlink', size: 14, skipped: true, bytesWritten: 5 },
      { name: 'out', kind: 'symlink', size: 11, skipped: true, bytesWritten: 5 },
    ], method);
  }
});

test("symlinks 'inside' judges the link from where the walk is, through an existing link on disk", async () => {
  // The destination already holds "here", a link to its own subdirectory
  // "deep/er": "here/l" is made in "deep/er", from where "../../z" stays
  // inside and "../../../z" does not.
  for (const [target, error] of [['../../z', null], ['../../../z', { ...linkOut, entry: 'here/l' }]]) {
    const dest = fresh('dest');
    fs.mkdirSync(path.join(dest, 'deep', 'er'), { recursive: true });
    fs.symlinkSync(path.join(dest, 'deep', 'er'), path.join(dest, 'here'));
    const file = pythonZip([['here/l', target, true]]);
    let thrown = null;
    try { ZipReader.withDestinationPath(dest).viaFile(file, { symlinks: 'inside' }); } catch (e) { thrown = e; }
    assert.deepEqual(outcome(dest, thrown).error, error, target);
    assert.equal(fs.readdirSync(path.join(dest, 'deep', 'er')).includes('l'), error === null, target);
  }
});

// ---- Option values ----------------------------------------------------------------

const BAD_OPTIONS = [
  [{ maxEntries: -1 }, 'NumberExpected', 'options.maxEntries must be a non-negative integer'],
  [{ maxEntryBytes: 1.5 }, 'NumberExpected', 'options.maxEntryBytes must be a non-negative integer'],
  [{ maxTotalBytes: '10' }, 'NumberExpected', 'options.maxTotalBytes must be a non-negative integer'],
  [{ maxTotalBytes: 2 ** 53 }, 'NumberExpected', 'options.maxTotalBytes must be a non-negative integer'],
  [{ maxEntries: NaN }, 'NumberExpected', 'options.maxEntries must be a non-negative integer'],
  [{ exactSizes: 1 }, 'BooleanExpected', 'options.exactSizes must be a boolean'],
  [{ symlinks: 'yes' }, 'StringExpected', "options.symlinks must be 'create', 'inside', 'skip' or 'refuse'"],
  [{ symlinks: true }, 'StringExpected', "options.symlinks must be 'create', 'inside', 'skip' or 'refuse'"],
];

test('a wrong option value is a TypeError naming the key, in every form, before anything is written', async () => {
  const file = lying();
  for (const [options, code, message] of BAD_OPTIONS) {
    await inEveryForm(file, options, (seen, form) => {
      assert.deepEqual(seen.error, { name: 'TypeError', message, code, entry: undefined }, `${form} ${JSON.stringify(options)}`);
      assert.deepEqual(seen.tree, {}, form);
    });
  }
});

test('only a plain object is options in the synchronous forms; anything else there is ignored', () => {
  const file = lying();
  const notOptions = [5, 'maxEntries', null, [0], Buffer.from('x'), new (class { constructor() { this.maxEntries = 0; } })(), new Map([['maxEntries', 0]])];
  for (const value of notOptions) {
    for (const method of ['viaBuffer', 'viaFile']) {
      const dest = fresh('dest');
      ZipReader.withDestinationPath(dest)[method](method === 'viaFile' ? file : fs.readFileSync(file), value);
      assert.deepEqual(Object.keys(tree(dest)), ['bomb', 'first.txt', 'last.txt'].sort(), `${method} ${String(value)}`);
    }
  }
  // A plain object without a prototype counts.
  const bare = Object.assign(Object.create(null), { maxEntries: 0 });
  assert.throws(() => ZipReader.withDestinationPath(fresh('dest')).viaFile(file, bare), { entry: 'first.txt' });
});

test('the promise forms still refuse options that are not an object, and take the new keys beside signal and onEntry', async () => {
  const file = lying();
  await assert.rejects(promises.ZipReader.withDestinationPath(fresh('dest')).viaFile(file, 5), { name: 'TypeError', message: 'options must be an object' });
  const seen = [];
  const controller = new AbortController();
  await assert.rejects(promises.ZipReader.withDestinationPath(fresh('dest')).viaFile(file,
    { signal: controller.signal, onEntry: (e) => seen.push(e.name), maxEntryBytes: 4096 }), { entry: 'bomb' });
  assert.deepEqual(seen, ['first.txt', 'bomb']);
});
