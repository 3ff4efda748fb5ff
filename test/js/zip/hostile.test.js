'use strict';
// Archives that attack the extractor. For each: the exact outcome, and a
// snapshot of everything around the destination (its parent, and a sibling
// "outside" directory that links point at) taken before and after, which
// must be identical.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { spawnSync } = require('node:child_process');
const { ZipReader } = require('zarvik');
const { buildZip, u16, u32, u64 } = require('./zip_writer.js');

const LINK = 0o120777 << 16;
const extractError = (text) => `Failed to extract zip archive: ${text}`;
const openError = (text) => `Failed to open zip archive: ${text}`;
const packageRoot = path.resolve(__dirname, '..', '..', '..');
const isRoot = process.getuid?.() === 0;

// Every path below `root` with its type, link target or content digest.
function snapshot(root, ...skip) {
  const out = {};
  const walk = (dir) => {
    for (const name of fs.readdirSync(dir).sort()) {
      const full = path.join(dir, name);
      if (skip.includes(full)) continue;
      const st = fs.lstatSync(full);
      if (st.isSymbolicLink()) out[full] = `link ${fs.readlinkSync(full)}`;
      else if (st.isDirectory()) { out[full] = `dir ${st.mode & 0o7777}`; walk(full); }
      else out[full] = `file ${st.mode & 0o7777} ${st.size} ${require('node:crypto').createHash('sha256').update(fs.readFileSync(full)).digest('hex')}`;
    }
  };
  walk(root);
  return out;
}

// A fresh scratch tree: root/outside (with a file), root/dest (the destination).
function arena() {
  const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'zarvik-hostile-')));
  fs.mkdirSync(path.join(root, 'outside'));
  fs.writeFileSync(path.join(root, 'outside', 'target'), 'precious\n');
  return { root, outside: path.join(root, 'outside'), dest: path.join(root, 'dest') };
}

const file = (name, content = 'payload', mode = 0o100644) => ({ name, content, attrs: mode << 16 });
const link = (name, target) => ({ name, content: target, attrs: LINK });

// Node 22's recursive rmSync recurses once per level and overflows its stack
// on the deep chain below; rm(1) does not.
function removeArena(root) {
  try {
    fs.rmSync(root, { recursive: true, force: true });
  } catch {
    spawnSync('rm', ['-rf', root]);
  }
}

// Extraction in a child process that is killed after a few seconds, for the
// cases whose fault was a call that never returns. "" on success, else the
// message.
function extractIsolated(dest, archive) {
  const zipPath = `${dest}.zip`;
  fs.writeFileSync(zipPath, archive);
  const script = `const { ZipReader } = require(${JSON.stringify(packageRoot)});
    try { ZipReader.withDestinationPath(process.argv[1]).viaBuffer(require('node:fs').readFileSync(process.argv[2])); }
    catch (error) { process.stdout.write(error.message); }`;
  const r = spawnSync(process.execPath, ['-e', script, dest, zipPath], { encoding: 'utf8', timeout: 15000 });
  fs.rmSync(zipPath);
  assert.equal(r.signal, null, 'the extraction blocked');
  assert.equal(r.status, 0, r.stderr);
  return r.stdout;
}

function mkfifo(at) {
  const r = spawnSync('mkfifo', [at]);
  assert.equal(r.status, 0, 'mkfifo failed');
}

function bindSocket(at) {
  const r = spawnSync('python3', ['-c', 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])', at]);
  return r.status === 0;
}

// Twenty central records naming one 10 MiB Deflate stream.
function overlappingRecords() {
  const size = 10 << 20;
  const zeros = Buffer.alloc(size);
  const first = { name: 'copy0', content: Buffer.alloc(0), data: zlib.deflateRawSync(zeros), method: 8, crc: zlib.crc32(zeros), uncompressedSize: size };
  return [first, ...Array.from({ length: 19 }, (_, i) => ({ ...first, name: `copy${i + 1}`, pointAt: 0 }))];
}

// A 1,950-level chain with a link to its bottom at the top and at the bottom,
// then an entry of 4,000 parts through them: each part re-walks the chain.
function relinkingChain(dest) {
  const chain = Array(1950).fill('c').join('/');
  return [
    { name: `${chain}/`, content: '', attrs: 0o40755 << 16 },
    link('l', `${dest}/${chain}`),
    link(`${chain}/l`, `${dest}/${chain}`),
    file(`${Array(4000).fill('l').join('/')}/f`),
  ];
}

const regularWith = (a, rel, content) => {
  const st = fs.lstatSync(path.join(a.dest, rel));
  assert.ok(st.isFile(), `${rel} is not a regular file`);
  assert.equal(st.nlink, 1);
  assert.equal(fs.readFileSync(path.join(a.dest, rel), 'utf8'), content);
};

// Each case builds its archive(s) from the arena's paths; `error` null means
// the extraction succeeds (and `inside` names what must then exist in dest).
const CASES = [
  { name: 'parent traversal', entries: () => [file('../evil.txt')], error: 'invalid Zip archive: Invalid file path' },
  { name: 'traversal after a part', entries: () => [file('a/../../evil.txt')], error: 'invalid Zip archive: Invalid file path' },
  { name: 'backslash traversal', entries: () => [file('..\\..\\evil.txt')], error: 'invalid Zip archive: Invalid file path' },
  { name: 'forty levels up (zip-slip)', entries: () => [file(`${'../'.repeat(40)}tmp/evil.txt`)], error: 'invalid Zip archive: Invalid file path' },
  { name: 'NUL in a name', entries: () => [file('a\0b')], error: 'invalid Zip archive: Invalid file path' },
  { name: 'absolute name stays inside', entries: ({ outside }) => [file(`${outside}/target`, 'overwritten?')], error: null, inside: (a) => [`${a.outside.slice(1)}/target`] },
  { name: 'drive letter stays inside', entries: () => [file('C:\\windows\\evil.txt')], error: null, inside: () => ['windows/evil.txt'] },
  { name: 'UNC name stays inside', entries: () => [file('\\\\server\\share\\evil.txt')], error: null, inside: () => ['evil.txt'] },
  { name: 'verbatim prefix stays inside', entries: () => [file('\\\\?\\C:\\evil.txt')], error: null, inside: () => ['evil.txt'] },
  { name: 'link to outside, then a write through it', entries: ({ outside }) => [link('l', outside), file('l/target', 'pwned')], error: 'invalid Zip archive: Symlink is not inherently safe' },
  { name: 'link to a file outside, then the same path as a file', entries: ({ outside }) => [link('f', `${outside}/target`), file('./f', 'pwned')], error: 'invalid Zip archive: Symlink is not inherently safe' },
  { name: 'relative link climbing out', entries: () => [link('l', '../outside'), file('l/target', 'pwned')], error: 'invalid Zip archive: Invalid symlink target path' },
  { name: 'relative link to a sibling', entries: () => [link('l', 'outside'), file('l/target', 'pwned')], error: 'invalid Zip archive: Symlink is not inherently safe' },
  { name: 'relative link inside is not followed either', entries: () => [file('sub/keep'), link('l', 'sub'), file('l/x')], error: 'invalid Zip archive: Symlink is not inherently safe' },
  { name: 'chain: inside link to a link to outside', entries: ({ dest, outside }) => [link('l2', outside), link('l1', `${dest}/l2`), file('l1/target', 'pwned')], error: 'invalid Zip archive: Symlink is not inherently safe' },
  { name: 'links pointing at each other', entries: ({ dest }) => [link('a', `${dest}/b`), link('b', `${dest}/a`), file('a/x')], error: 'invalid Zip archive: Extraction followed a symlink too deep' },
  { name: 'a safe absolute link is followed', entries: ({ dest }) => [link('d', `${dest}/real`), file('d/f', 'ok')], error: null, inside: () => ['real/f'] },
  { name: 'link target that is not UTF-8', entries: () => [{ name: 'l', content: Buffer.from([0x2f, 0xff, 0xfe]), attrs: LINK }], error: 'invalid Zip archive: Invalid UTF-8 as symlink target' },
  // Targets whose parts the system reads otherwise than a split on "/" and "\\".
  { name: 'a backslash in a target is part of a name', entries: ({ dest }) => [link('l', `${dest}\\sub`), file('l/f')], error: 'invalid Zip archive: Symlink is not inherently safe' },
  { name: 'a leading "//server/share" in a target is no prefix', entries: ({ dest }) => [link('l', `//server/share${dest}`), file('l/f')], error: 'invalid Zip archive: Symlink is not inherently safe' },
  { name: 'a ".." in a target is resolved after the link before it', entries: ({ dest, outside }) => [link('out', outside), link('l', `${dest}/out/../sub`), file('l/f')], error: 'invalid Zip archive: Symlink is not inherently safe' },
  // What the destination already holds at an output path.
  { name: 'a hard link to a file outside is replaced, not written through', prepare: (a) => { fs.mkdirSync(a.dest); fs.linkSync(path.join(a.outside, 'target'), path.join(a.dest, 'f')); },
    entries: () => [file('f', 'pwned', 0o104777)], error: null, check: (a) => regularWith(a, 'f', 'pwned') },
  { name: 'a FIFO is replaced without blocking', prepare: (a) => { fs.mkdirSync(a.dest); mkfifo(path.join(a.dest, 'f')); },
    entries: () => [file('f', 'pwned', 0o100777)], isolated: true, error: null, check: (a) => regularWith(a, 'f', 'pwned') },
  { name: 'a FIFO as a directory part fails without blocking', prepare: (a) => { fs.mkdirSync(a.dest); mkfifo(path.join(a.dest, 'p')); },
    entries: () => [file('p/x')], isolated: true, error: 'i/o error: Not a directory (os error 20)' },
  { name: 'a socket is replaced', prepare: (a) => { fs.mkdirSync(a.dest); a.socket = bindSocket(path.join(a.dest, 's')); },
    entries: () => [file('s', 'data')], isolated: true, error: null, check: (a) => a.socket && regularWith(a, 's', 'data') },
  { name: 'a character device is replaced, never opened', skip: !isRoot, prepare: (a) => { fs.mkdirSync(a.dest); assert.equal(spawnSync('mknod', [path.join(a.dest, 'dev'), 'c', '1', '3']).status, 0); },
    entries: () => [file('dev', 'data', 0o100666)], isolated: true, error: null, check: (a) => regularWith(a, 'dev', 'data') },
  { name: 'a directory at a file entry stays a directory', prepare: (a) => { fs.mkdirSync(path.join(a.dest, 'd'), { recursive: true }); },
    entries: () => [file('d')], error: 'i/o error: Is a directory (os error 21)' },
  // Archives that cost far more than their size.
  { name: 'overlapping entries are refused before anything is written', entries: overlappingRecords,
    open: 'invalid Zip archive: Overlapping entries (possible zip bomb)', check: (a) => assert.ok(!fs.existsSync(a.dest)) },
  { name: 'links that re-walk a deep chain for every part', entries: ({ dest }) => relinkingChain(dest),
    error: 'invalid Zip archive: Extraction followed a symlink too deep', check: (a) => assert.ok(!fs.existsSync(path.join(a.dest, 'c', 'f'))) },
];

for (const c of CASES) {
  test(`hostile: ${c.name}`, { skip: c.skip }, () => {
    const a = arena();
    try {
      const before = snapshot(a.root, a.dest);
      c.prepare?.(a);
      const archive = buildZip(c.entries(a));
      const expected = c.open ? openError(c.open) : c.error === null ? '' : extractError(c.error);
      if (c.isolated) {
        assert.equal(extractIsolated(a.dest, archive), expected);
      } else if (expected === '') {
        ZipReader.withDestinationPath(a.dest).viaBuffer(archive);
      } else {
        assert.throws(() => ZipReader.withDestinationPath(a.dest).viaBuffer(archive), { message: expected, code: 'InvalidArg' });
      }
      for (const rel of c.inside?.(a) ?? []) assert.ok(fs.existsSync(path.join(a.dest, rel)), rel);
      c.check?.(a);
      assert.deepEqual(snapshot(a.root, a.dest), before, 'something outside the destination changed');
    } finally {
      removeArena(a.root);
    }
  });
}

// Runs `extract` (synchronous) while the link swapper works on `dest`; the
// swapper stops after its rounds, a few seconds, or when extraction is done.
async function whileSwapping(mode, a, extract) {
  const { spawn } = require('node:child_process');
  const swapper = spawn(process.execPath, [path.join(__dirname, 'link_swapper.js'), mode, a.dest, a.outside], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve) => swapper.stdout.once('data', resolve));
  let outcome = '';
  try { extract(); } catch (error) { outcome = error.message; }
  const exited = new Promise((resolve) => swapper.once('exit', resolve));
  swapper.kill();
  await exited;
  return outcome;
}

test('hostile: links swapped in while extracting never lead a mode change outside', async () => {
  // A set-user-ID file, then 64 MiB to write while the swapper replaces the
  // file and its directory by links to a file and a directory outside.
  const big = 64 << 20;
  const zeros = Buffer.alloc(big);
  const archive = buildZip([
    file('sub/secret', 'x', 0o104777),
    { name: 'big.bin', content: Buffer.alloc(0), data: zlib.deflateRawSync(zeros), method: 8, crc: zlib.crc32(zeros), uncompressedSize: big },
  ]);
  for (let run = 0; run < 3; run++) {
    const a = arena();
    try {
      fs.writeFileSync(path.join(a.outside, 'secret'), 'outside secret\n');
      fs.chmodSync(path.join(a.outside, 'secret'), 0o600);
      fs.chmodSync(a.outside, 0o500);
      const before = snapshot(a.root, a.dest);
      fs.mkdirSync(path.join(a.dest, 'sub'), { recursive: true });
      const outcome = await whileSwapping('files', a, () => ZipReader.withDestinationPath(a.dest).viaBuffer(archive));
      assert.match(outcome, /^$|^Failed to extract zip archive: /);
      assert.deepEqual(snapshot(a.root, a.dest), before, `something outside changed (${outcome || 'extracted'})`);
    } finally {
      fs.chmodSync(a.outside, 0o700);
      fs.rmSync(a.root, { recursive: true, force: true });
    }
  }
});

test('hostile: a link put in place of each new directory is never chmod-ed through', async () => {
  const dirs = buildZip(Array.from({ length: 3000 }, (_, i) => ({ name: `d${i}/`, content: '', attrs: 0o40777 << 16 })));
  const files = buildZip(Array.from({ length: 3000 }, (_, i) => file(`d${i}/f`, 'x')));
  for (const archive of [dirs, files]) {
    const a = arena();
    try {
      fs.chmodSync(a.outside, 0o500);
      const before = snapshot(a.root, a.dest);
      fs.mkdirSync(a.dest);
      const outcome = await whileSwapping('dirs', a, () => ZipReader.withDestinationPath(a.dest).viaBuffer(archive));
      assert.match(outcome, /^$|^Failed to extract zip archive: /);
      assert.deepEqual(snapshot(a.root, a.dest), before, `something outside changed (${outcome || 'extracted'})`);
    } finally {
      fs.chmodSync(a.outside, 0o700);
      fs.rmSync(a.root, { recursive: true, force: true });
    }
  }
});

test('hostile: a second extraction into a tree the first left with links', () => {
  const a = arena();
  try {
    const before = snapshot(a.root, a.dest);
    ZipReader.withDestinationPath(a.dest).viaBuffer(buildZip([link('d', '../outside'), link('e', a.outside)]));
    assert.equal(fs.readlinkSync(path.join(a.dest, 'd')), '../outside');
    assert.throws(() => ZipReader.withDestinationPath(a.dest).viaBuffer(buildZip([file('d/target', 'pwned')])),
      { message: extractError('invalid Zip archive: Invalid symlink target path') });
    assert.throws(() => ZipReader.withDestinationPath(a.dest).viaBuffer(buildZip([file('e/target', 'pwned')])),
      { message: extractError('invalid Zip archive: Symlink is not inherently safe') });
    // The same archive twice: the second run meets its own relative link.
    const twice = buildZip([link('rel', 'sub'), file('sub/f')]);
    const other = path.join(a.root, 'dest2');
    ZipReader.withDestinationPath(other).viaBuffer(twice);
    assert.throws(() => ZipReader.withDestinationPath(other).viaBuffer(buildZip([file('rel/g')])),
      { message: extractError('invalid Zip archive: Symlink is not inherently safe') });
    assert.deepEqual(snapshot(a.root, a.dest, other), before, 'something outside the destinations changed');
    assert.equal(fs.readFileSync(path.join(a.outside, 'target'), 'utf8'), 'precious\n');
  } finally {
    fs.rmSync(a.root, { recursive: true, force: true });
  }
});

test('hostile: two records sharing one local header are refused; a declared size of 2^64-1 costs nothing extra', () => {
  const a = arena();
  try {
    // Two central headers naming the same local header and data.
    const single = buildZip([file('one.txt', 'shared data')]);
    const cdAt = single.indexOf(Buffer.from('PK\x01\x02', 'latin1'));
    const central = single.subarray(cdAt, single.length - 22);
    const second = Buffer.from(central);
    second.write('two.txt', 46, 'latin1');
    const directory = Buffer.concat([central, second]);
    const end = Buffer.concat([Buffer.from('PK\x05\x06', 'latin1'), u16(0), u16(0), u16(2), u16(2), u32(directory.length), u32(cdAt), u16(0)]);
    assert.throws(() => ZipReader.withDestinationPath(a.dest).viaBuffer(Buffer.concat([single.subarray(0, cdAt), directory, end])),
      { message: openError('invalid Zip archive: Overlapping entries (possible zip bomb)'), code: 'InvalidArg' });
    assert.ok(!fs.existsSync(a.dest));
    // The same name twice: the later record replaces the earlier one, which
    // is never read and so overlaps nothing.
    const renamed = Buffer.concat([single.subarray(0, cdAt), central, central]);
    const end2 = Buffer.concat([Buffer.from('PK\x05\x06', 'latin1'), u16(0), u16(0), u16(2), u16(2), u32(central.length * 2), u32(cdAt), u16(0)]);
    ZipReader.withDestinationPath(a.dest).viaBuffer(Buffer.concat([renamed, end2]));
    assert.equal(fs.readFileSync(path.join(a.dest, 'one.txt'), 'utf8'), 'shared data');
    // A ZIP64 field declaring 2^64-1 uncompressed bytes: only a hint, never an allocation.
    const huge = Buffer.concat([u16(0x0001), u16(8), u64(0xffffffffffffffffn)]);
    ZipReader.withDestinationPath(a.dest).viaBuffer(buildZip([
      { name: 'huge.txt', content: 'tiny', uncompressedSize: 0xffffffff, extra: huge },
      { name: 'huge-link', content: 'huge.txt', attrs: LINK, uncompressedSize: 0xffffffff, extra: huge },
    ]));
    assert.equal(fs.readFileSync(path.join(a.dest, 'huge.txt'), 'utf8'), 'tiny');
    assert.equal(fs.readlinkSync(path.join(a.dest, 'huge-link')), 'huge.txt');
  } finally {
    fs.rmSync(a.root, { recursive: true, force: true });
  }
});

test('hostile: 1 GiB from about 1 MiB of Deflate extracts in flat memory', async () => {
  const a = arena();
  try {
    // Deflate 1 GiB of zeros without ever holding it.
    const chunks = [];
    const deflate = zlib.createDeflateRaw({ level: 9 });
    deflate.on('data', (c) => chunks.push(c));
    const zeros = Buffer.alloc(1 << 20);
    for (let i = 0; i < 1024; i++) {
      if (!deflate.write(zeros)) await new Promise((r) => deflate.once('drain', r));
    }
    const ended = new Promise((r) => deflate.once('end', r));
    deflate.end();
    await ended;
    const data = Buffer.concat(chunks);
    let crc = 0;
    for (let i = 0; i < 1024; i++) crc = zlib.crc32(zeros, crc);
    const archive = buildZip([{ name: 'bomb.bin', content: Buffer.alloc(0), data, method: 8, crc, uncompressedSize: 1 << 30 }]);
    assert.ok(archive.length < 1.5 * (1 << 20), `archive is ${archive.length} bytes`);
    global.gc?.();
    const rssBefore = process.memoryUsage.rss();
    ZipReader.withDestinationPath(a.dest).viaBuffer(archive);
    const growth = process.memoryUsage.rss() - rssBefore;
    assert.equal(fs.statSync(path.join(a.dest, 'bomb.bin')).size, 1 << 30);
    assert.ok(growth < 64 * (1 << 20), `RSS grew by ${(growth / 1048576).toFixed(1)} MiB`);
  } finally {
    fs.rmSync(a.root, { recursive: true, force: true });
  }
});
