'use strict';
// A small ZIP writer for tests that need bytes no real tool writes. Entries
// are stored (method 0) unless `data` is given already compressed with a
// `method`; every header field a test may want to break has an override.
const zlib = require('node:zlib');

function crc32(bytes) {
  return zlib.crc32(bytes) >>> 0;
}

function u16(v) { const b = Buffer.alloc(2); b.writeUInt16LE(v); return b; }
function u32(v) { const b = Buffer.alloc(4); b.writeUInt32LE(v >>> 0); return b; }
function u64(v) { const b = Buffer.alloc(8); b.writeBigUInt64LE(BigInt(v)); return b; }

// entry: { name (string|Buffer), content (string|Buffer), data?, method?, crc?, flags?,
//          madeBy? (version made by), attrs? (external), extra? (central), localExtra?,
//          compressedSize?, uncompressedSize?, localSignature?,
//          pointAt? (index of an earlier entry whose local header and data this
//          central record reuses; no local header of its own) }
function buildZip(entries, { prefix = Buffer.alloc(0), comment = Buffer.alloc(0), commentLength, totalEntries } = {}) {
  const locals = [];
  const centrals = [];
  const offsets = [];
  let offset = 0;
  for (const e of entries) {
    const name = Buffer.isBuffer(e.name) ? e.name : Buffer.from(e.name, 'utf8');
    const content = Buffer.isBuffer(e.content) ? e.content : Buffer.from(e.content ?? '', 'utf8');
    const data = e.data ?? content;
    const method = e.method ?? 0;
    const crc = e.crc ?? crc32(content);
    const flags = e.flags ?? 0;
    const localExtra = e.localExtra ?? Buffer.alloc(0);
    const extra = e.extra ?? Buffer.alloc(0);
    const compressedSize = e.compressedSize ?? data.length;
    const uncompressedSize = e.uncompressedSize ?? content.length;
    const local = Buffer.concat([
      e.localSignature ?? Buffer.from('PK\x03\x04', 'latin1'), u16(20), u16(flags), u16(method), u16(0), u16(0x21),
      u32(crc), u32(compressedSize), u32(uncompressedSize), u16(name.length), u16(localExtra.length), name, localExtra, data,
    ]);
    centrals.push(Buffer.concat([
      Buffer.from('PK\x01\x02', 'latin1'), u16(e.madeBy ?? 0x031e), u16(20), u16(flags), u16(method), u16(0), u16(0x21),
      u32(crc), u32(compressedSize), u32(uncompressedSize), u16(name.length), u16(extra.length), u16(0), u16(0), u16(0),
      u32(e.attrs ?? 0o100644 << 16), u32(e.pointAt === undefined ? offset : offsets[e.pointAt]), name, extra,
    ]));
    offsets.push(offset);
    if (e.pointAt !== undefined) continue;
    locals.push(local);
    offset += local.length;
  }
  const directory = Buffer.concat(centrals);
  const count = totalEntries ?? entries.length;
  const end = Buffer.concat([
    Buffer.from('PK\x05\x06', 'latin1'), u16(0), u16(0), u16(count), u16(count), u32(directory.length), u32(offset),
    u16(commentLength ?? comment.length), comment,
  ]);
  return Buffer.concat([prefix, ...locals, directory, end]);
}

module.exports = { buildZip, crc32, u16, u32, u64 };
