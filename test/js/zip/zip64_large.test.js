'use strict';
// A 5 GiB ZIP64 archive, built at test time as a sparse file, extracts from
// its path through the synchronous and the promise forms with resident memory
// growing by a bounded amount, and listEntries/readEntry reach an entry that
// lies past 4 GiB. The archive holds a 1 GiB stored entry (streamed through
// the reader, far more than the bound) and a 4 GiB gap that no entry covers,
// which keeps the disk written by the test to 2 GiB.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');

const BIG = 2 ** 30;
const GAP = 4 * 2 ** 30;
// The outputs exist one at a time; the archive itself is mostly holes.
const NEEDED = BIG + 2 ** 30;

function u16(v) { const b = Buffer.alloc(2); b.writeUInt16LE(v); return b; }
function u32(v) { const b = Buffer.alloc(4); b.writeUInt32LE(v >>> 0); return b; }
function u64(v) { const b = Buffer.alloc(8); b.writeBigUInt64LE(BigInt(v)); return b; }

// CRC-32 of `length` zero bytes, from one zero buffer reused.
function zeroCrc(length) {
  const zeros = Buffer.alloc(16 << 20);
  let crc = 0;
  for (let left = length; left > 0; left -= zeros.length) crc = zlib.crc32(left >= zeros.length ? zeros : zeros.subarray(0, left), crc);
  return crc;
}

function writeArchive(file) {
  const fd = fs.openSync(file, 'w');
  let at = 0;
  const put = (bytes) => { fs.writeSync(fd, bytes, 0, bytes.length, at); at += bytes.length; };
  const central = [];
  const entry = (name, { data, size, crc, method = 0, zip64 = false }) => {
    const offset = at;
    const nameBytes = Buffer.from(name);
    const localExtra = zip64 ? Buffer.concat([u16(1), u16(16), u64(size), u64(size)]) : Buffer.alloc(0);
    put(Buffer.concat([Buffer.from('PK\x03\x04', 'latin1'), u16(45), u16(0), u16(method), u16(0), u16(0x5a21),
      u32(crc), u32(zip64 ? 0xffffffff : data.length), u32(zip64 ? 0xffffffff : size), u16(nameBytes.length), u16(localExtra.length), nameBytes, localExtra]));
    if (data) put(data); else at += size;  // a hole: the big entry's zeros
    const farOffset = offset >= 0xffffffff;
    const extra = Buffer.concat([
      ...(zip64 ? [u64(size), u64(size)] : []),
      ...(farOffset ? [u64(offset)] : []),
    ]);
    const extraField = extra.length ? Buffer.concat([u16(1), u16(extra.length), extra]) : Buffer.alloc(0);
    central.push(Buffer.concat([Buffer.from('PK\x01\x02', 'latin1'), u16(0x032d), u16(45), u16(0), u16(method), u16(0), u16(0x5a21),
      u32(crc), u32(zip64 ? 0xffffffff : data.length), u32(zip64 ? 0xffffffff : size), u16(nameBytes.length), u16(extraField.length), u16(0), u16(0), u16(0),
      u32(0o100644 << 16), u32(farOffset ? 0xffffffff : offset), nameBytes, extraField]));
  };
  const first = zlib.deflateRawSync(Buffer.from('first\n'.repeat(1000)));
  entry('first.txt', { data: first, size: 6000, crc: zlib.crc32('first\n'.repeat(1000)), method: 8 });
  entry('big.bin', { size: BIG, crc: zeroCrc(BIG), zip64: true });
  at += GAP;
  entry('after.txt', { data: Buffer.from('past four GiB\n'), size: 14, crc: zlib.crc32('past four GiB\n') });
  const directoryStart = at;
  for (const c of central) put(c);
  const directorySize = at - directoryStart;
  const zip64End = at;
  put(Buffer.concat([Buffer.from('PK\x06\x06', 'latin1'), u64(44), u16(45), u16(45), u32(0), u32(0),
    u64(central.length), u64(central.length), u64(directorySize), u64(directoryStart)]));
  put(Buffer.concat([Buffer.from('PK\x06\x07', 'latin1'), u32(0), u64(zip64End), u32(1)]));
  put(Buffer.concat([Buffer.from('PK\x05\x06', 'latin1'), u16(0), u16(0), u16(0xffff), u16(0xffff),
    u32(0xffffffff), u32(0xffffffff), u16(0)]));
  fs.closeSync(fd);
}

// Runs in a child so that its peak resident size belongs to this extraction alone.
const CHILD = `
const fs = require('node:fs');
const path = require('node:path');
const { ZipReader } = require('zarvik');
const promises = require('zarvik/promises');
const [file, root] = process.argv.slice(1);
(async () => {
  const growth = [];
  for (const form of ['sync', 'promise']) {
    const dest = path.join(root, form);
    const before = process.resourceUsage().maxRSS;
    if (form === 'sync') ZipReader.withDestinationPath(dest).viaFile(file);
    else await promises.ZipReader.withDestinationPath(dest).viaFile(file);
    growth.push((process.resourceUsage().maxRSS - before) * 1024);
    const sizes = ['first.txt', 'big.bin', 'after.txt'].map((n) => fs.statSync(path.join(dest, n)).size);
    fs.rmSync(dest, { recursive: true, force: true });
    growth.push(sizes);
  }
  process.stdout.write(JSON.stringify(growth));
})().catch((e) => { console.error(e); process.exit(1); });
`;

test('a 5 GiB ZIP64 archive extracts from its path in bounded memory', async (t) => {
  const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'zarvik-zip64-')));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  const { bavail, bsize } = fs.statfsSync(root);
  if (bavail * bsize < NEEDED) {
    t.skip(`needs ${(NEEDED / 2 ** 30).toFixed(0)} GiB free under ${os.tmpdir()}, has ${(bavail * bsize / 2 ** 30).toFixed(1)} GiB`);
    return;
  }
  const file = path.join(root, 'big.zip');
  writeArchive(file);
  assert.ok(fs.statSync(file).size > 5 * 2 ** 30);

  const listed = require('zarvik').ZipReader.listEntries(file);
  assert.deepEqual(listed.map((e) => [e.name, e.size]), [['first.txt', 6000], ['big.bin', BIG], ['after.txt', 14]]);
  assert.equal(require('zarvik').ZipReader.readEntry(file, 'after.txt').toString(), 'past four GiB\n');
  assert.equal((await require('zarvik/promises').ZipReader.readEntry(file, 'first.txt')).length, 6000);

  const r = spawnSync(process.execPath, ['-e', CHILD, file, root], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  const [syncGrowth, syncSizes, promiseGrowth, promiseSizes] = JSON.parse(r.stdout);
  t.diagnostic(`peak RSS growth: sync ${(syncGrowth / 2 ** 20).toFixed(1)} MiB, promise ${(promiseGrowth / 2 ** 20).toFixed(1)} MiB`);
  for (const sizes of [syncSizes, promiseSizes]) assert.deepEqual(sizes, [6000, BIG, 14]);
  // The window, the write buffer, a thread's stack and the engine's own
  // noise; nothing near the archive's 5 GiB.
  const bound = 64 * 2 ** 20;
  assert.ok(syncGrowth < bound, `sync form grew by ${syncGrowth} bytes`);
  assert.ok(promiseGrowth < bound, `promise form grew by ${promiseGrowth} bytes`);
});
