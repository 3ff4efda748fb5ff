'use strict';
// The ZIP benchmark's corpus, built once and cached under
// build-bench/zip-corpus/ (each piece is rebuilt only when missing):
//   - tarballs/: pinned npm packages (`npm pack name@version`);
//   - small/tree: three of them unpacked side by side, topped up with
//     generated files to exactly SMALL_FILES files; small/small.zip holds it
//     (Info-ZIP, Deflate);
//   - big-<N>m/big.txt: N MiB of text, runs of lines from every package picked
//     by a seeded PRNG; big-<N>m/<method>.zip holds it, one archive per method,
//     each written by the tool that writes that method into a ZIP;
//   - multi-<N>x<M>m/tree: N files of M MiB of text each (the same generator,
//     one seed per file); multi-<N>x<M>m/<method>.zip holds them, written by
//     7-Zip (MULTI_METHODS), the archives that decoding ahead is for.
// Everything derives from the pinned versions and fixed seeds, so two machines
// build the same trees and texts.
const { spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');

// Packages with many small files for the tree; the others only feed the text.
const TREE_PACKAGES = ['date-fns@2.30.0', 'rxjs@7.8.1', '@babel/runtime@7.24.7'];
const TEXT_PACKAGES = ['typescript@5.4.5', 'lodash@4.17.21', 'core-js@3.37.1'];
const SMALL_FILES = 8600;
const TEXT_EXT = /\.(js|mjs|cjs|ts|mts|cts|json|md|txt|map|flow)$/;
const FIXED_TIME = new Date('2020-01-01T00:00:00Z');

// The methods of the large-file workload, in table order, and how each
// archive is made.
const METHODS = {
  stored: { id: 0, make: (dir, out) => run('zip', ['-q', '-X', '-0', out, 'big.txt'], dir) },
  deflate: { id: 8, make: (dir, out) => run('zip', ['-q', '-X', '-6', out, 'big.txt'], dir) },
  bzip2: { id: 12, make: (dir, out) => run('zip', ['-q', '-X', '-Z', 'bzip2', out, 'big.txt'], dir) },
  lzma: { id: 14, make: (dir, out) => sevenZip(dir, out, 'LZMA') },
  xz: { id: 95, make: (dir, out) => sevenZip(dir, out, 'XZ') },
  zstd: { id: 93, make: (dir, out) => zstdZip(dir, out) },
  deflate64: { id: 9, make: (dir, out) => sevenZip(dir, out, 'Deflate64') },
  ppmd: { id: 98, make: (dir, out) => sevenZip(dir, out, 'PPMd') },
};

// The multi-entry workloads: 7-Zip writes every one of these methods, and
// with -mmt compresses the entries in parallel.
const MULTI_METHODS = { deflate: 'Deflate', lzma: 'LZMA', bzip2: 'BZip2', ppmd: 'PPMd' };
const MULTI_ENTRIES = 32;
const MULTI_ENTRY_MIB = 8;

// The memory a decoder of the archive's first entry legitimately needs
// (dictionary, window, model), read from the entry's own header, so the
// flat-memory check allows exactly that much on top of the archive.
function decoderMemoryBytes(zip) {
  const fd = fs.openSync(zip, 'r');
  const head = Buffer.alloc(4096);
  fs.readSync(fd, head, 0, head.length, 0);
  fs.closeSync(fd);
  const method = head.readUInt16LE(8);
  const d = head.subarray(30 + head.readUInt16LE(26) + head.readUInt16LE(28));
  switch (method) {
    case 8: return 32 << 10;
    case 9: return 64 << 10;
    case 12: return 4 << 20; // bzip2's fast decoder: four bytes per byte of a 900 kB block
    case 14: return d.readUInt32LE(5); // LZMA properties: lc/lp/pb byte, then the dictionary size
    case 95: { // first block header's LZMA2 filter: dictionary byte
      let p = 12;
      const flags = d[p + 1];
      p += 2;
      const vli = () => { let v = 0; let shift = 0; let b; do { b = d[p++]; v += (b & 0x7f) * 2 ** shift; shift += 7; } while (b & 0x80); return v; };
      if (flags & 0x40) vli();
      if (flags & 0x80) vli();
      for (let f = 0; f <= (flags & 3); f++) {
        const id = vli();
        const size = vli();
        if (id === 0x21) return (2 | (d[p] & 1)) * 2 ** (Math.floor(d[p] / 2) + 11);
        p += size;
      }
      return 0;
    }
    case 93: { // frame header: the window descriptor, or the content size for a single segment
      const fhd = d[4];
      if (fhd & 0x20) return 0;
      const wd = d[5];
      const base = 2 ** (10 + (wd >> 3));
      return base + (base / 8) * (wd & 7);
    }
    case 98: return ((d.readUInt16LE(0) >> 4) & 0xff) + 1 << 20; // PPMd: model size in MiB, less one
    default: return 0;
  }
}

function run(cmd, args, cwd, opts = {}) {
  const r = spawnSync(cmd, args, { cwd, stdio: ['ignore', 'pipe', 'pipe'], maxBuffer: 1 << 26, ...opts });
  if (r.status !== 0) {
    throw new Error(`${cmd} ${args.join(' ')} failed: ${r.error?.message ?? ''}${(r.stderr || '').toString().slice(-500)}`);
  }
  return r.stdout;
}

// 7-Zip's ZIP writer, level 5; six threads at most (the machine is shared).
function sevenZip(dir, out, method) {
  run('7zz', ['a', '-tzip', `-mm=${method}`, '-mx=5', '-mmt=6', '-bso0', '-bsp0', out, 'big.txt'], dir);
}

// No tool here writes Zstandard (method 93) into a ZIP, so the `zstd` CLI's
// frame is wrapped in a one-entry archive by hand (no ZIP64: below 4 GiB).
function zstdZip(dir, out) {
  const text = fs.readFileSync(path.join(dir, 'big.txt'));
  const data = run('zstd', ['-q', '-3', '-T6', '-c', 'big.txt'], dir, { maxBuffer: text.length + (1 << 20) });
  writeOneEntryZip(out, 'big.txt', 93, data, text.length, zlib.crc32(text));
}

function writeOneEntryZip(out, name, method, data, size, crc) {
  const nameBytes = Buffer.from(name);
  const dosTime = 0;
  const dosDate = ((2020 - 1980) << 9) | (1 << 5) | 1;
  const local = Buffer.alloc(30);
  local.writeUInt32LE(0x04034b50, 0);
  local.writeUInt16LE(63, 4); // version needed: 6.3 introduced the newer method ids
  local.writeUInt16LE(0, 6);
  local.writeUInt16LE(method, 8);
  local.writeUInt16LE(dosTime, 10);
  local.writeUInt16LE(dosDate, 12);
  local.writeUInt32LE(crc, 14);
  local.writeUInt32LE(data.length, 18);
  local.writeUInt32LE(size, 22);
  local.writeUInt16LE(nameBytes.length, 26);
  local.writeUInt16LE(0, 28);
  const central = Buffer.alloc(46);
  central.writeUInt32LE(0x02014b50, 0);
  central.writeUInt16LE((3 << 8) | 63, 4); // made by Unix, so the mode below counts
  central.writeUInt16LE(63, 6);
  central.writeUInt16LE(0, 8);
  central.writeUInt16LE(method, 10);
  central.writeUInt16LE(dosTime, 12);
  central.writeUInt16LE(dosDate, 14);
  central.writeUInt32LE(crc, 16);
  central.writeUInt32LE(data.length, 20);
  central.writeUInt32LE(size, 24);
  central.writeUInt16LE(nameBytes.length, 28);
  central.writeUInt32LE((0o100644 << 16) >>> 0, 38);
  central.writeUInt32LE(0, 42);
  const cdOffset = local.length + nameBytes.length + data.length;
  const cdSize = central.length + nameBytes.length;
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(1, 8);
  end.writeUInt16LE(1, 10);
  end.writeUInt32LE(cdSize, 12);
  end.writeUInt32LE(cdOffset, 16);
  fs.writeFileSync(out + '.tmp', Buffer.concat([local, nameBytes, data, central, nameBytes, end]));
  fs.renameSync(out + '.tmp', out);
}

// mulberry32: small, fast, and the same sequence everywhere.
function prng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function tarballName(pkg) {
  const at = pkg.lastIndexOf('@');
  return `${pkg.slice(0, at).replace(/^@/, '').replace('/', '-')}-${pkg.slice(at + 1)}.tgz`;
}

function fetchTarballs(dir, log) {
  fs.mkdirSync(dir, { recursive: true });
  const missing = [...TREE_PACKAGES, ...TEXT_PACKAGES].filter((s) => !fs.existsSync(path.join(dir, tarballName(s))));
  if (missing.length === 0) return;
  log(`npm pack ${missing.join(' ')}`);
  run('npm', ['pack', '--silent', '--pack-destination', dir, ...missing], dir);
}

// Sorted relative paths of every regular file under `root`.
function listFiles(root) {
  const out = [];
  const walk = (rel) => {
    for (const d of fs.readdirSync(path.join(root, rel), { withFileTypes: true })) {
      const r = rel ? `${rel}/${d.name}` : d.name;
      if (d.isDirectory()) walk(r);
      else if (d.isFile()) out.push(r);
    }
  };
  walk('');
  return out.sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

function unpack(tarball, dest) {
  fs.mkdirSync(dest, { recursive: true });
  run('tar', ['-xzf', tarball, '-C', dest, '--strip-components=1', '--no-same-owner'], dest);
}

// Lines of every text file in every package, in a fixed order.
function textPool(tarDir, scratch) {
  const lines = [];
  for (const pkg of [...TREE_PACKAGES, ...TEXT_PACKAGES]) {
    const dir = path.join(scratch, tarballName(pkg));
    unpack(path.join(tarDir, tarballName(pkg)), dir);
    for (const rel of listFiles(dir)) {
      if (!TEXT_EXT.test(rel)) continue;
      const data = fs.readFileSync(path.join(dir, rel));
      let start = 0;
      for (let i = data.indexOf(10); i >= 0; i = data.indexOf(10, start)) {
        lines.push(data.subarray(start, i + 1));
        start = i + 1;
      }
    }
  }
  return lines;
}

// Writes `size` bytes of text: runs of 1..256 consecutive lines starting at
// PRNG-picked positions of the pool.
function writeText(file, size, lines, seed) {
  const rand = prng(seed);
  const fd = fs.openSync(file + '.tmp', 'w');
  let written = 0;
  let chunk = [];
  let chunkBytes = 0;
  while (written < size) {
    const start = Math.floor(rand() * lines.length);
    const count = 1 + Math.floor(rand() * 256);
    for (let i = start; i < Math.min(lines.length, start + count) && written + chunkBytes < size; i++) {
      chunk.push(lines[i]);
      chunkBytes += lines[i].length;
    }
    if (chunkBytes >= 1 << 22 || written + chunkBytes >= size) {
      let buf = Buffer.concat(chunk);
      if (written + buf.length > size) buf = buf.subarray(0, size - written);
      fs.writeSync(fd, buf);
      written += buf.length;
      chunk = [];
      chunkBytes = 0;
    }
  }
  fs.closeSync(fd);
  fs.utimesSync(file + '.tmp', FIXED_TIME, FIXED_TIME);
  fs.renameSync(file + '.tmp', file);
}

function buildTree(root, tarDir, pool) {
  fs.rmSync(root, { recursive: true, force: true });
  const staging = root + '.tmp';
  fs.rmSync(staging, { recursive: true, force: true });
  for (const pkg of TREE_PACKAGES) {
    unpack(path.join(tarDir, tarballName(pkg)), path.join(staging, pkg.slice(0, pkg.lastIndexOf('@'))));
  }
  const have = listFiles(staging).length;
  if (have > SMALL_FILES) throw new Error(`the tree packages hold ${have} files, more than ${SMALL_FILES}`);
  // Top up with files the size of typical sources (100 B .. 16 KiB), 50 to a folder.
  const rand = prng(0x5eed);
  for (let i = 0; i < SMALL_FILES - have; i++) {
    const dir = path.join(staging, 'topup', `d${String(Math.floor(i / 50)).padStart(3, '0')}`);
    fs.mkdirSync(dir, { recursive: true });
    const size = 100 + Math.floor(rand() * 16284);
    const parts = [];
    let bytes = 0;
    for (let at = Math.floor(rand() * pool.length); bytes < size; at = (at + 1) % pool.length) {
      parts.push(pool[at]);
      bytes += pool[at].length;
    }
    fs.writeFileSync(path.join(dir, `f${String(i).padStart(4, '0')}.txt`), Buffer.concat(parts).subarray(0, size));
  }
  for (const rel of listFiles(staging)) fs.utimesSync(path.join(staging, rel), FIXED_TIME, FIXED_TIME);
  fs.renameSync(staging, root);
}

// Hash of a tree: every file's path, size and SHA-256 in path order.
function treeHash(root) {
  const h = crypto.createHash('sha256');
  let bytes = 0;
  const files = listFiles(root);
  for (const rel of files) {
    const file = path.join(root, rel);
    const st = fs.statSync(file);
    bytes += st.size;
    h.update(`${rel}\0${st.size}\0`);
    h.update(hashFile(file));
  }
  return { files: files.length, bytes, hash: h.digest('hex') };
}

function hashFile(file) {
  const h = crypto.createHash('sha256');
  const fd = fs.openSync(file, 'r');
  const buf = Buffer.allocUnsafe(1 << 22);
  for (let n; (n = fs.readSync(fd, buf, 0, buf.length, null)) > 0;) h.update(buf.subarray(0, n));
  fs.closeSync(fd);
  return h.digest('hex');
}

function cached(file, build) {
  if (!fs.existsSync(file)) build();
  return file;
}

// The many-stored-files workload: files of 32 KiB to 16 MiB (nine in ten
// below 1 MiB, sizes log-uniform within each band), 25 to a folder, adding
// up to at least `totalMiB`, stored by Info-ZIP (zip -0), as published
// archives of media and jars of jars are. Made afresh in a temporary folder
// for each run (not cached: over a gigabyte) and removed at exit.
function buildStoredMany({ totalMiB, log }) {
  const dir = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'zarvik-stored-many-'));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  const tree = path.join(dir, 'tree');
  const rand = prng(0x570ed);
  // Incompressible bytes (the method is stored whatever they are); every
  // file is a slice of one 32 MiB block at a random offset.
  const block = Buffer.alloc(32 << 20);
  for (let i = 0; i < block.length; i += 4) block.writeUInt32LE(Math.floor(rand() * 4294967296), i);
  const logUniform = (lo, hi) => Math.floor(lo * Math.pow(hi / lo, rand()));
  log(`writing at least ${totalMiB} MiB of stored files of 32 KiB-16 MiB`);
  let bytes = 0;
  let files = 0;
  const hash = crypto.createHash('sha256');
  const entries = [];
  for (; bytes < totalMiB * 1048576; files++) {
    const size = rand() < 0.9 ? logUniform(32 << 10, 1 << 20) : logUniform(1 << 20, 16 << 20);
    const rel = `d${String(Math.floor(files / 25)).padStart(4, '0')}/f${String(files).padStart(5, '0')}.bin`;
    const offset = Math.floor(rand() * (block.length - size));
    const data = block.subarray(offset, offset + size);
    fs.mkdirSync(path.join(tree, path.dirname(rel)), { recursive: true });
    fs.writeFileSync(path.join(tree, rel), data);
    entries.push({ rel, size, digest: crypto.createHash('sha256').update(data).digest('hex') });
    bytes += size;
  }
  for (const e of entries.sort((a, b) => (a.rel < b.rel ? -1 : a.rel > b.rel ? 1 : 0))) {
    hash.update(`${e.rel}\0${e.size}\0`);
    hash.update(e.digest);
  }
  const zip = path.join(dir, 'stored-many.zip');
  run('zip', ['-q', '-X', '-0', '-r', zip, '.'], tree);
  fs.rmSync(tree, { recursive: true, force: true });
  log(`stored-many.zip: ${files} files, ${(bytes / 1048576).toFixed(0)} MiB`);
  return { zip, expect: { files, bytes, hash: hash.digest('hex') } };
}

function buildCorpus({ root, sizeMiB, methods, wantSmall, multiMethods = [], log }) {
  const tarDir = path.join(root, 'tarballs');
  fetchTarballs(tarDir, log);
  const scratch = path.join(root, 'unpacked');
  let pool;
  const getPool = () => {
    if (!pool) {
      fs.rmSync(scratch, { recursive: true, force: true });
      pool = textPool(tarDir, scratch);
    }
    return pool;
  };
  const corpus = { root, big: {} };
  if (wantSmall) {
    const dir = path.join(root, 'small');
    const tree = path.join(dir, 'tree');
    if (!fs.existsSync(tree)) {
      log(`building the ${SMALL_FILES}-file tree`);
      fs.mkdirSync(dir, { recursive: true });
      buildTree(tree, tarDir, getPool());
      fs.rmSync(path.join(dir, 'small.zip'), { force: true });
      fs.rmSync(path.join(dir, 'tree.json'), { force: true });
    }
    const zip = cached(path.join(dir, 'small.zip'), () => {
      log('zip -r small.zip (Deflate)');
      run('zip', ['-q', '-X', '-6', '-@', path.join(dir, 'small.tmp.zip')], tree,
        { input: listFiles(tree).join('\n') + '\n', stdio: ['pipe', 'pipe', 'pipe'] });
      fs.renameSync(path.join(dir, 'small.tmp.zip'), path.join(dir, 'small.zip'));
    });
    const meta = path.join(dir, 'tree.json');
    cached(meta, () => fs.writeFileSync(meta, JSON.stringify(treeHash(tree))));
    corpus.small = { zip, tree, expect: JSON.parse(fs.readFileSync(meta, 'utf8')) };
  }
  if (methods.length > 0) {
    const dir = path.join(root, `big-${sizeMiB}m`);
    fs.mkdirSync(dir, { recursive: true });
    const text = cached(path.join(dir, 'big.txt'), () => {
      log(`writing ${sizeMiB} MiB of text`);
      writeText(path.join(dir, 'big.txt'), sizeMiB * 1048576, getPool(), 0xb16 + sizeMiB);
    });
    const meta = path.join(dir, 'big.json');
    cached(meta, () => {
      const expect = { files: 1, bytes: fs.statSync(text).size, hash: '' };
      const h = crypto.createHash('sha256');
      h.update(`big.txt\0${expect.bytes}\0`);
      h.update(hashFile(text));
      expect.hash = h.digest('hex');
      fs.writeFileSync(meta, JSON.stringify(expect));
    });
    const expect = JSON.parse(fs.readFileSync(meta, 'utf8'));
    for (const m of methods) {
      const zip = cached(path.join(dir, `${m}.zip`), () => {
        const t0 = Date.now();
        // Written under a temporary name: zip and 7zz add to an existing
        // archive, and an interrupted run must not leave a half archive cached.
        const tmp = path.join(dir, `${m}.tmp.zip`);
        fs.rmSync(tmp, { force: true });
        METHODS[m].make(dir, tmp);
        fs.renameSync(tmp, path.join(dir, `${m}.zip`));
        log(`${m}.zip written in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
      });
      corpus.big[m] = { zip, text, expect, size: fs.statSync(zip).size, decoderMemory: decoderMemoryBytes(zip) };
    }
  }
  corpus.multi = {};
  if (multiMethods.length > 0) {
    const dir = path.join(root, `multi-${MULTI_ENTRIES}x${MULTI_ENTRY_MIB}m`);
    const tree = path.join(dir, 'tree');
    if (!fs.existsSync(tree)) {
      log(`writing ${MULTI_ENTRIES} files of ${MULTI_ENTRY_MIB} MiB of text`);
      fs.rmSync(dir, { recursive: true, force: true });
      const staging = path.join(dir, 'tree.tmp');
      fs.mkdirSync(staging, { recursive: true });
      for (let i = 0; i < MULTI_ENTRIES; i++) {
        writeText(path.join(staging, `part${String(i).padStart(2, '0')}.txt`), MULTI_ENTRY_MIB * 1048576, getPool(), 0x3417 + i);
      }
      fs.renameSync(staging, tree);
    }
    const meta = path.join(dir, 'tree.json');
    cached(meta, () => fs.writeFileSync(meta, JSON.stringify(treeHash(tree))));
    const expect = JSON.parse(fs.readFileSync(meta, 'utf8'));
    for (const m of multiMethods) {
      const zip = cached(path.join(dir, `${m}.zip`), () => {
        const t0 = Date.now();
        const tmp = path.join(dir, `${m}.tmp.zip`);
        fs.rmSync(tmp, { force: true });
        const names = listFiles(tree);
        run('7zz', ['a', '-tzip', `-mm=${MULTI_METHODS[m]}`, '-mx=5', '-mmt=6', '-bso0', '-bsp0', tmp, ...names], tree);
        fs.renameSync(tmp, path.join(dir, `${m}.zip`));
        log(`multi ${m}.zip written in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
      });
      corpus.multi[m] = { zip, tree, expect, entries: MULTI_ENTRIES, entryMiB: MULTI_ENTRY_MIB };
    }
  }
  if (pool) fs.rmSync(scratch, { recursive: true, force: true });
  return corpus;
}

module.exports = {
  buildCorpus, buildStoredMany, treeHash, listFiles, hashFile, writeOneEntryZip, METHODS, MULTI_METHODS, MULTI_ENTRIES, MULTI_ENTRY_MIB, SMALL_FILES,
};
