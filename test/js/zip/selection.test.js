'use strict';
// Extracting a chosen part of an archive (options `filter` and
// `stripComponents`) leaves what extracting an archive holding only the
// chosen entries, renamed, in the same order, leaves: the same tree and the
// same error, in every form. Both archives are written by python3's zipfile.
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
const { treeOf } = require('../helpers.js');

const havePython = spawnSync('python3', ['-c', 'import zipfile'], { stdio: 'ignore' }).status === 0;
const scratch = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'zarvik-selection-')));
test.after(() => fs.rmSync(scratch, { recursive: true, force: true }));
let serial = 0;
const fresh = (tag) => path.join(scratch, `${tag}${serial++}`);

// entries: [{ name, data (string), mode }] in order; duplicates allowed.
function pythonZip(entries) {
  const script = `
import base64, json, sys, warnings, zipfile
warnings.simplefilter('ignore')
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for e in json.load(sys.stdin):
        info = zipfile.ZipInfo(e['name'], (2024, 5, 6, 7, 8, 10))
        info.create_system = 3
        info.external_attr = e['mode'] << 16
        info.compress_type = zipfile.ZIP_STORED if e['name'].endswith('/') else zipfile.ZIP_DEFLATED
        z.writestr(info, base64.b64decode(e['data']))
`;
  const file = fresh('a') + '.zip';
  const input = JSON.stringify(entries.map((e) => ({ ...e, data: Buffer.from(e.data ?? '').toString('base64') })));
  const run = spawnSync('python3', ['-c', script, file], { input });
  assert.equal(run.status, 0, String(run.stderr));
  return file;
}

function text(seed, bytes) {
  let out = '';
  for (let n = 0; out.length < bytes; n++) out += `${seed} line ${n} ${(n * 7919) % 104729}\n`;
  return out.slice(0, bytes);
}

// A GitHub-style top folder with a loose file beside it, links, a name given
// twice, two spellings of one path, files large enough to be decoded ahead,
// and a name extraction refuses.
const FILE = 0o100644;
const fullEntries = [
  { name: 'README', data: 'outside the top folder', mode: FILE },
  { name: 'proj-1.0/', mode: 0o40755 },
  { name: 'proj-1.0/src/main.c', data: text('main', 40_000), mode: 0o100755 },
  { name: 'proj-1.0/src/util.c', data: text('util', 50_000), mode: FILE },
  { name: 'proj-1.0/docs/guide.md', data: 'guide', mode: FILE },
  { name: 'proj-1.0/dup.txt', data: 'first', mode: FILE },
  { name: 'proj-1.0/link', data: 'src/main.c', mode: 0o120777 },
  { name: 'proj-1.0/abs-link', data: '/etc', mode: 0o120777 },
  { name: 'proj-1.0/src\\win.c', data: 'backslash', mode: 0o100600 },
  { name: 'proj-1.0/dup.txt', data: 'second', mode: 0o100600 },
  { name: 'proj-1.0/docs/notes.md', data: 'notes', mode: FILE },
  { name: 'other/src/main.c', data: 'same path once stripped', mode: FILE },
  { name: 'proj-1.0/../../escape', data: 'refused', mode: FILE },
  { name: 'proj-1.0/late.txt', data: 'after the refused name', mode: FILE },
];

// Splitting as extraction splits these names (no Windows prefixes among
// them); null for a name it refuses.
function partsOf(name) {
  const parts = [];
  for (const part of name.split(/[/\\]/)) {
    if (part === '' || part === '.') continue;
    if (part === '..') { if (parts.length === 0) return null; parts.pop(); } else parts.push(part);
  }
  return parts;
}

// The archive holding only what `options` select, renamed, in table order
// (a name given twice is one entry, where the first stood, as the table keeps
// it); and, from each new name, the name extraction reports.
function selectedArchive(file, { filter = () => true, stripComponents = 0 } = {}) {
  const entries = [];
  const original = new Map();
  for (const entry of zarvik.ZipReader.listEntries(file)) {
    if (!filter(entry)) continue;
    let name = entry.name;
    const parts = partsOf(name);
    if (parts !== null && stripComponents > 0) {
      if (parts.length <= stripComponents) continue;
      name = parts.slice(stripComponents).join('/') + (entry.kind === 'directory' ? '/' : '');
    }
    // Another spelling of the same path keeps two names apart, as they were.
    while (original.has(name)) name = `./${name}`;
    original.set(name, entry.name);
    const data = entry.kind === 'directory' ? '' : zarvik.ZipReader.readEntry(file, entry.name).toString('latin1');
    entries.push({ name, data, mode: entry.mode });
  }
  return { file: pythonZip(entries.map((e) => ({ ...e, data: Buffer.from(e.data, 'latin1').toString() }))), original };
}

const forms = [
  { name: 'viaBuffer', run: (dest, file, options) => zarvik.ZipReader.withDestinationPath(dest).viaBuffer(fs.readFileSync(file), options) },
  { name: 'viaFile', run: (dest, file, options) => zarvik.ZipReader.withDestinationPath(dest).viaFile(file, options) },
  { name: 'promise viaBuffer', run: (dest, file, options) => promises.ZipReader.withDestinationPath(dest).viaBuffer(fs.readFileSync(file), options) },
  { name: 'promise viaFile', run: (dest, file, options) => promises.ZipReader.withDestinationPath(dest).viaFile(file, options) },
];

async function outcome(form, file, options, entryName = (name) => name) {
  const dest = fresh('d');
  let error = null;
  try { await form.run(dest, file, options); } catch (e) { error = e; }
  const hide = (v) => (typeof v === 'string' ? v.split(dest).join('<dest>') : v);
  const described = error && { message: hide(error.message), code: error.code, reason: error.reason, entry: entryName(error.entry), errno: error.errno, syscall: error.syscall, path: hide(error.path) };
  return { error: described, tree: treeOf(dest) };
}

const notRefused = (entry) => entry.refused === null;
const rows = [
  { name: 'stripComponents 1 up to the refused name', options: { stripComponents: 1 }, fails: true },
  { name: 'stripComponents 1 and a filter leaving out the refused name and the notes', options: { stripComponents: 1, filter: (e) => notRefused(e) && !e.name.endsWith('.md') } },
  { name: 'a filter alone, by kind', options: { filter: (e) => notRefused(e) && e.kind !== 'symlink' } },
  { name: 'stripComponents 2', options: { stripComponents: 2, filter: notRefused } },
  { name: 'a truthy result selects, a falsy one leaves out', options: { stripComponents: 1, filter: (e) => (notRefused(e) ? e.size : 0) } },
  { name: "symlinks 'refuse' judges the selected entries only", options: { stripComponents: 1, symlinks: 'refuse', filter: (e) => notRefused(e) && e.kind !== 'symlink' } },
  { name: "symlinks 'refuse' with a link selected", options: { stripComponents: 1, symlinks: 'refuse', filter: notRefused }, fails: true, writesNothing: true },
  { name: "symlinks 'inside' refuses the absolute link", options: { stripComponents: 1, symlinks: 'inside', filter: notRefused }, fails: true },
  { name: 'maxEntries counts the selected entries', options: { stripComponents: 1, filter: notRefused, maxEntries: 10 } },
  { name: 'maxEntries one below the selected entries', options: { stripComponents: 1, filter: notRefused, maxEntries: 9 }, fails: true, writesNothing: true },
  { name: 'maxTotalBytes counts the selected entries', options: { stripComponents: 1, filter: (e) => e.size < 1000 && notRefused(e), maxTotalBytes: 1000 } },
  { name: 'maxEntryBytes past a selected entry', options: { filter: (e) => e.name.startsWith('proj-1.0/src'), maxEntryBytes: 45_000 }, fails: true, writesNothing: true },
];

for (const form of forms) {
  test(`${form.name}: filter and stripComponents extract what an archive of the selected entries, renamed, extracts`, { skip: !havePython && 'python3 not installed' }, async () => {
    const full = pythonZip(fullEntries);
    for (const row of rows) {
      const { file: selected, original } = selectedArchive(full, row.options);
      const { filter, stripComponents, ...rest } = row.options;
      const expected = await outcome(form, selected, rest, (name) => original.get(name) ?? name);
      const actual = await outcome(form, full, row.options);
      assert.equal(actual.error !== null, Boolean(row.fails), `${row.name}: ${JSON.stringify(actual.error)}`);
      assert.deepEqual(actual, expected, row.name);
      assert.equal(Object.keys(actual.tree).length === 0, Boolean(row.writesNothing), row.name);
    }
  });
}

test('the filter is called once per entry, in table order, with the listing object', { skip: !havePython && 'python3 not installed' }, async () => {
  const full = pythonZip(fullEntries);
  const listing = zarvik.ZipReader.listEntries(full, { symlinks: 'inside' });
  for (const form of forms) {
    const seen = [];
    await form.run(fresh('d'), full, { symlinks: 'inside', filter: (entry, ...more) => { seen.push([entry, more.length]); return false; } });
    assert.deepEqual(seen, listing.map((entry) => [entry, 0]), form.name);
  }
});

test('entries left out are not decoded: a bad CRC and an unknown method among them', async () => {
  const content = Buffer.from(text('x', 60_000));
  const bytes = buildZip([
    { name: 'top/bad-crc', content, data: zlib.deflateRawSync(content), method: 8, crc: 1 },
    { name: 'top/good', content: 'good' },
    { name: 'top/unknown', content: 'x', method: 77 },
  ]);
  const file = fresh('z') + '.zip';
  fs.writeFileSync(file, bytes);
  for (const form of forms) {
    const dest = fresh('d');
    await form.run(dest, file, { stripComponents: 1, filter: (entry) => entry.name === 'top/good' });
    assert.deepEqual(Object.keys(treeOf(dest)), ['good'], form.name);
  }
});

test('a throwing filter ends the call with that very exception, nothing written', { skip: !havePython && 'python3 not installed' }, async () => {
  const full = pythonZip(fullEntries);
  for (const thrown of [new Error('no'), undefined, 7]) {
    for (const form of forms) {
      const dest = fresh('d');
      let calls = 0;
      let caught = 'nothing';
      try {
        await form.run(dest, full, { stripComponents: 1, filter: () => { if (++calls === 3) throw thrown; return true; } });
      } catch (e) { caught = e; }
      assert.equal(caught, thrown, form.name);
      assert.equal(calls, 3, form.name);
      assert.equal(fs.existsSync(dest), false, form.name);
    }
  }
});

test('a filter returning a promise or another thenable is a TypeError, nothing written', { skip: !havePython && 'python3 not installed' }, async () => {
  const full = pythonZip(fullEntries);
  for (const result of [Promise.resolve(true), { then() {} }]) {
    for (const form of forms) {
      const dest = fresh('d');
      await assert.rejects(async () => form.run(dest, full, { filter: () => result }), {
        name: 'TypeError', code: 'BooleanExpected', message: 'options.filter must return a boolean, not a promise: it is called synchronously',
      }, form.name);
      assert.equal(fs.existsSync(dest), false, form.name);
    }
  }
});

test('filter and stripComponents of the wrong type are TypeErrors before anything is written', async () => {
  const archive = fresh('z') + '.zip';
  fs.writeFileSync(archive, buildZip([{ name: 'a', content: 'a' }]));
  const cases = [
    [{ filter: true }, 'FunctionExpected', 'options.filter must be a function'],
    [{ filter: null }, 'FunctionExpected', 'options.filter must be a function'],
    ...[-1, 1.5, '1', NaN, 2 ** 53].map((n) => [{ stripComponents: n }, 'NumberExpected', 'options.stripComponents must be a non-negative integer']),
  ];
  for (const [options, code, message] of cases) {
    for (const form of forms) {
      const dest = fresh('d');
      await assert.rejects(async () => form.run(dest, archive, options), { name: 'TypeError', code, message }, `${form.name} ${JSON.stringify(options)}`);
      assert.equal(fs.existsSync(dest), false);
    }
  }
});

test('a filter that detaches the archive Buffer fails the synchronous call, nothing written', async () => {
  const bytes = buildZip([{ name: 'a', content: 'a' }, { name: 'b', content: 'b' }]);
  const buffer = Buffer.alloc(bytes.length);
  bytes.copy(buffer);
  const dest = fresh('d');
  assert.throws(() => zarvik.ZipReader.withDestinationPath(dest).viaBuffer(buffer, { filter: () => { if (buffer.length) buffer.buffer.transfer(); return true; } }), {
    code: 'InvalidArg', reason: 'ZIP_SOURCE_CHANGED', message: 'Failed to extract zip archive: i/o error: the archive Buffer was detached or resized by the filter',
  });
  assert.equal(fs.existsSync(dest), false);
});

test('the promise forms: an abort from inside the filter rejects with an AbortError, nothing written', async () => {
  const file = fresh('z') + '.zip';
  fs.writeFileSync(file, buildZip([{ name: 'a', content: 'a' }, { name: 'b', content: 'b' }]));
  for (const form of forms.slice(2)) {
    const controller = new AbortController();
    const dest = fresh('d');
    await assert.rejects(form.run(dest, file, { signal: controller.signal, filter: () => { controller.abort(); return true; } }), { name: 'AbortError', code: 'ABORT_ERR' }, form.name);
    assert.equal(fs.existsSync(dest), false, form.name);
  }
});
