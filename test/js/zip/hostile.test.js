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
const { ZipReader } = require('zarvik');
const { buildZip, u16, u32, u64 } = require('./zip_writer.js');

const LINK = 0o120777 << 16;
const extractError = (text) => `Failed to extract zip archive: ${text}`;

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

const file = (name, content = 'payload') => ({ name, content });
const link = (name, target) => ({ name, content: target, attrs: LINK });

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
];

for (const c of CASES) {
  test(`hostile: ${c.name}`, () => {
    const a = arena();
    try {
      const before = snapshot(a.root, a.dest);
      const run = () => ZipReader.withDestinationPath(a.dest).viaBuffer(buildZip(c.entries(a)));
      if (c.error === null) {
        run();
        for (const rel of c.inside(a)) assert.ok(fs.existsSync(path.join(a.dest, rel)), rel);
      } else {
        assert.throws(run, { message: extractError(c.error), code: 'InvalidArg' });
      }
      assert.deepEqual(snapshot(a.root, a.dest), before, 'something outside the destination changed');
    } finally {
      fs.rmSync(a.root, { recursive: true, force: true });
    }
  });
}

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

test('hostile: overlapping entries and a declared size of 2^64-1 cost nothing extra', () => {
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
    ZipReader.withDestinationPath(a.dest).viaBuffer(Buffer.concat([single.subarray(0, cdAt), directory, end]));
    assert.equal(fs.readFileSync(path.join(a.dest, 'one.txt'), 'utf8'), 'shared data');
    assert.equal(fs.readFileSync(path.join(a.dest, 'two.txt'), 'utf8'), 'shared data');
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
