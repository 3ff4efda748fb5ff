'use strict';
// Makes, in the current folder, the files the documentation's examples use:
// archive.zip (hello.txt and notes/todo.txt), an Ed25519 key pair
// (private.pem, public.pem), message.txt and patterns.txt. Needs nothing but
// Node.js: the archive is written here, entries stored uncompressed.
const crypto = require('node:crypto');
const fs = require('node:fs');
const zlib = require('node:zlib');

function zip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, text] of entries) {
    const nameBytes = Buffer.from(name);
    const data = Buffer.from(text);
    const fields = Buffer.alloc(26);
    fields.writeUInt16LE(20, 0);                   // version needed
    fields.writeUInt16LE(0x21, 8);                 // 1 January 1980; flags, method (stored) and time 0
    fields.writeUInt32LE(zlib.crc32(data), 10);
    fields.writeUInt32LE(data.length, 14);
    fields.writeUInt32LE(data.length, 18);
    fields.writeUInt16LE(nameBytes.length, 22);
    locals.push(Buffer.from('PK\x03\x04', 'latin1'), fields, nameBytes, data);
    const central = Buffer.alloc(42);
    central.writeUInt16LE(0x0314, 0);              // made by Unix, so the mode below counts
    fields.copy(central, 2, 0, 26);
    central.writeUInt32LE(((name.endsWith('/') ? 0o40755 : 0o100644) << 16) >>> 0, 34);
    central.writeUInt32LE(offset, 38);
    centrals.push(Buffer.from('PK\x01\x02', 'latin1'), central, nameBytes);
    offset += 30 + nameBytes.length + data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.write('PK\x05\x06', 0, 'latin1');
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

fs.writeFileSync('archive.zip', zip([
  ['hello.txt', 'hello from the archive\n'],
  ['notes/', ''],
  ['notes/todo.txt', 'write the release notes\n'],
]));
const { privateKey, publicKey } = crypto.generateKeyPairSync('ed25519');
fs.writeFileSync('private.pem', privateKey.export({ format: 'pem', type: 'pkcs8' }));
fs.writeFileSync('public.pem', publicKey.export({ format: 'pem', type: 'spki' }));
fs.writeFileSync('message.txt', 'release 1.2.3\n');
fs.writeFileSync('patterns.txt', 'password\nsecret\nrelease\n');
console.log('made archive.zip, private.pem, public.pem, message.txt, patterns.txt');
