'use strict';
// Opening archives: the end records and the central directory, through viaBuffer.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { ZipReader } = require('zarvik');
const { buildZip, u16, u32, u64 } = require('./zip_writer.js');
const { assertThrowsModuleError } = require('../helpers.js');

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'zarvik-open-'));
test.after(() => fs.rmSync(scratch, { recursive: true, force: true }));
let counter = 0;
const freshDestination = () => path.join(scratch, `d${counter++}`);
const openError = (text) => `Failed to open zip archive: invalid Zip archive: ${text}`;

function extract(bytes) {
  const destination = freshDestination();
  ZipReader.withDestinationPath(destination).viaBuffer(bytes);
  return destination;
}

// A ZIP64 end record, locator and plain end record for a (possibly empty)
// directory at `directoryOffset`; fields can be overridden to break them.
function zip64Tail({ directory = Buffer.alloc(0), directoryOffset = 0, count = 0, recordSize = 44,
  locatorOffset, locatorDisks = 1, body = Buffer.alloc(0) } = {}) {
  const recordAt = body.length + directory.length;
  const record = Buffer.concat([
    Buffer.from('PK\x06\x06', 'latin1'), u64(recordSize), u16(45), u16(45), u32(0), u32(0), u64(count), u64(count),
    u64(directory.length), u64(directoryOffset), Buffer.alloc(Math.max(0, recordSize - 44)),
  ]);
  const locator = Buffer.concat([Buffer.from('PK\x06\x07', 'latin1'), u32(0), u64(locatorOffset ?? recordAt), u32(locatorDisks)]);
  const end = Buffer.concat([Buffer.from('PK\x05\x06', 'latin1'), u16(0), u16(0), u16(0xffff), u16(0xffff),
    u32(0xffffffff), u32(0xffffffff), u16(0)]);
  return Buffer.concat([body, directory, record, locator, end]);
}

test('end-record search failures carry their exact texts', () => {
  const valid = buildZip([{ name: 'a.txt', content: 'hello' }]);
  const endAt = valid.length - 22;
  const withDirectoryOffset = (offset) => { const b = Buffer.from(valid); b.writeUInt32LE(offset, endAt + 16); return b; };
  const cases = [
    ['empty buffer', Buffer.alloc(0), 'Could not find EOCD'],
    ['no signature', Buffer.from('just some text'), 'Could not find EOCD'],
    ['end record cut short', Buffer.concat([Buffer.from('PK\x05\x06', 'latin1'), Buffer.alloc(10)]), 'Unexpected end of EOCD'],
    ['comment past the end', Buffer.concat([valid.subarray(0, valid.length - 2), u16(5)]), 'EOCD comment exceeds file boundary'],
    ['directory offset at the end record', withDirectoryOffset(endAt), 'Invalid CDFH offset in EOCD'],
    ['no central header', Buffer.concat([Buffer.alloc(30), Buffer.from('PK\x05\x06', 'latin1'), u16(0), u16(0), u16(1), u16(1), u32(0), u32(0), u16(0)]), 'No CDFH found'],
    ['ZIP64 locator points past itself', zip64Tail({ locatorOffset: 1000 }), 'Invalid EOCD64 Locator CD offset'],
    ['ZIP64 on several disks', zip64Tail({ locatorDisks: 2 }), 'Multi-disk ZIP files are not supported'],
    ['ZIP64 record size 39', zip64Tail({ recordSize: 39 }), 'Low EOCD64 record size'],
    ['ZIP64 record missing', Buffer.concat([Buffer.alloc(60), zip64Tail().subarray(56)]), 'Could not find EOCD64'],
  ];
  for (const [label, bytes, text] of cases) {
    assertThrowsModuleError(() => extract(bytes), openError(text), 'InvalidArg');
    void label;
  }
});

test('ZIP64 end record of size 40 passes the size check; an empty archive only creates the destination', () => {
  // 40, not 44, is the lower limit: this record then fails a later check
  // (its length disagrees with the locator), not the size check.
  assert.throws(() => extract(zip64Tail({ recordSize: 40 })), (error) => error.message !== openError('Low EOCD64 record size'));
  const destination = extract(zip64Tail({ recordSize: 44 }));
  assert.deepEqual(fs.readdirSync(destination), []);
  const empty = Buffer.concat([Buffer.from('PK\x05\x06', 'latin1'), Buffer.alloc(18)]);
  const nested = path.join(freshDestination(), 'a', 'b');
  ZipReader.withDestinationPath(nested).viaBuffer(empty);
  assert.ok(fs.statSync(nested).isDirectory());
});

test('data in front of the archive shifts every offset', () => {
  const archive = buildZip([{ name: 'one.txt', content: 'first' }, { name: 'dir/two.txt', content: 'second' }]);
  const destination = extract(Buffer.concat([Buffer.alloc(100, 0x41), archive]));
  assert.equal(fs.readFileSync(path.join(destination, 'one.txt'), 'utf8'), 'first');
  assert.equal(fs.readFileSync(path.join(destination, 'dir/two.txt'), 'utf8'), 'second');
});

test('a damaged directory is abandoned for a valid archive below it', () => {
  const good = buildZip([{ name: 'good.txt', content: 'from the first archive' }]);
  // A later end record announcing three headers where only one follows its
  // directory offset: its directory is unreadable, so the search goes on below it.
  const broken = Buffer.concat([Buffer.from('PK\x05\x06', 'latin1'), u16(0), u16(0), u16(3), u16(3), u32(46), u32(0), u16(0)]);
  const destination = extract(Buffer.concat([good, broken]));
  assert.equal(fs.readFileSync(path.join(destination, 'good.txt'), 'utf8'), 'from the first archive');
  // Method 99 without its AES field makes the only directory unreadable.
  assertThrowsModuleError(() => extract(buildZip([{ name: 'x', content: 'x', method: 99 }])), openError('Could not find EOCD'), 'InvalidArg');
});

test('names: a later duplicate replaces the earlier entry; CP437 and invalid UTF-8', () => {
  const destination = extract(buildZip([
    { name: 'same.txt', content: 'first' },
    { name: 'other.txt', content: 'other' },
    { name: 'same.txt', content: 'second' },
    { name: Buffer.from([0x6d, 0x81, 0x6e]), content: 'cp437' },                   // "m\u00fcn"
    { name: Buffer.from([0x62, 0xff, 0x64]), content: 'utf8', flags: 0x800 },      // invalid byte -> U+FFFD
  ]));
  assert.equal(fs.readFileSync(path.join(destination, 'same.txt'), 'utf8'), 'second');
  assert.equal(fs.readFileSync(path.join(destination, 'm\u00fcn'), 'utf8'), 'cp437');
  assert.equal(fs.readFileSync(path.join(destination, 'b\ufffdd'), 'utf8'), 'utf8');
});

test('the Unicode Path field names the entry when its CRC matches the stored name', () => {
  const raw = Buffer.from('plain.txt');
  const unicode = Buffer.from('\u4e03\u4e2a\u623f\u95f4.txt');
  const field = (crc, text) => Buffer.concat([u16(0x7075), u16(5 + text.length), Buffer.from([1]), u32(crc), text]);
  const zlib = require('node:zlib');
  const destination = extract(buildZip([
    { name: raw, content: 'renamed', extra: field(zlib.crc32(raw), unicode) },
    { name: 'kept.txt', content: 'kept', extra: field(0x12345678, Buffer.from('ignored.txt')) },
  ]));
  assert.deepEqual(fs.readdirSync(destination).sort(), ['kept.txt', '\u4e03\u4e2a\u623f\u95f4.txt'].sort());
});
