'use strict';
// Entries as streams against the whole-archive and whole-entry forms:
//   big   openEntry of a 200 MiB Deflate entry piped to a file, against
//         viaFile of the same archive (goal: at least 0.9x its speed), and
//         its peak RSS against Node's own streams copying a file of the
//         entry's size (goal: within 64 MiB; a bare Node's is shown too);
//   many  entries() over 8,615 small files reading every tenth entry,
//         against readEntry calls for the same entries (goal: at most 1.2x).
// Archives are made at the first run under build-bench/zip-stream/.
//
//   node bench/js/zip-stream.js [--rounds 5] [--size-mib 200]
const { pipeline } = require('node:stream/promises');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { median, cell, table, machine, option } = require('./common.js');

const root = path.resolve(__dirname, '..', '..');
const args = process.argv.slice(2);

// ---- one contestant, in a fresh process -------------------------------------------------
if (args[0] === '--cell') {
  const [, kind, archive, out] = args;
  const zarvik = require(root);
  const { openEntry, entries } = require(path.join(root, 'lib', 'stream.js'));
  const started = process.hrtime.bigint();
  const done = (extra) => {
    const wall = Number(process.hrtime.bigint() - started) / 1e9;
    const usage = process.resourceUsage();
    // The peak of this process's own memory: getrusage's maxRSS also keeps
    // the parent's size at the fork before exec, which is the harness's.
    const hwm = /VmHWM:\s+(\d+) kB/.exec(fs.readFileSync('/proc/self/status', 'utf8'));
    const maxRssKiB = hwm ? Number(hwm[1]) : usage.maxRSS;
    console.log(JSON.stringify({ wall, maxRssMiB: maxRssKiB / 1024, user: usage.userCPUTime / 1e6, sys: usage.systemCPUTime / 1e6, ...extra }));
  };
  (async () => {
    if (kind === 'node') return done({});
    if (kind === 'viaFile') {
      zarvik.ZipReader.withDestinationPath(out).viaFile(archive);
      return done({});
    }
    if (kind === 'fsCopy') {
      await pipeline(fs.createReadStream(archive), fs.createWriteStream(path.join(out, 'big.txt')));
      return done({});
    }
    if (kind === 'openEntry') {
      await pipeline(openEntry(archive, 'big.txt'), fs.createWriteStream(path.join(out, 'big.txt')));
      return done({ bytes: fs.statSync(path.join(out, 'big.txt')).size });
    }
    if (kind === 'entries') {
      let bytes = 0;
      let index = 0;
      for await (const entry of entries(archive)) {
        if (index++ % 10 !== 0) continue;
        for await (const chunk of entry.stream()) bytes += chunk.length;
      }
      return done({ bytes });
    }
    if (kind === 'readEntry') {
      const names = fs.readFileSync(`${archive}.names`, 'utf8').split('\n');
      let bytes = 0;
      for (let i = 0; i < names.length; i += 10) bytes += zarvik.ZipReader.readEntry(archive, names[i]).length;
      return done({ bytes });
    }
    throw new Error(`unknown cell ${kind}`);
  })().catch((error) => {
    console.error(error);
    process.exit(1);
  });
  return;
}

// ---- archives -----------------------------------------------------------------------------
const { buildZip } = require(path.join(root, 'test', 'js', 'zip', 'zip_writer.js'));
const rounds = Number(option(args, 'rounds', 5));
const sizeMiB = Number(option(args, 'size-mib', 200));
const dir = path.join(process.env.ZARVIK_BENCH_BUILD || path.join(root, 'build-bench'), 'zip-stream');
fs.mkdirSync(dir, { recursive: true });

function words(size, seed) {
  const vocabulary = ['archive', 'entry', 'stream', 'window', 'chunk', 'decoder', 'buffer', 'header', 'central', 'local'];
  let state = seed >>> 0;
  const parts = [];
  let length = 0;
  while (length < size) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    const word = `${vocabulary[state % 10]}${(state >>> 18).toString(36)}${state % 13 === 0 ? '\n' : ' '}`;
    parts.push(word);
    length += word.length;
  }
  return Buffer.from(parts.join('')).subarray(0, size);
}

async function bigArchive() {
  const file = path.join(dir, `big-${sizeMiB}m.zip`);
  if (fs.existsSync(file)) return file;
  process.stderr.write(`[zip-stream] writing a ${sizeMiB} MiB Deflate entry\n`);
  const deflate = zlib.createDeflateRaw({ level: 6 });
  const parts = [];
  deflate.on('data', (chunk) => parts.push(chunk));
  let crc = 0;
  for (let i = 0; i < sizeMiB; i++) {
    const piece = words(1024 * 1024, 0x5eed + i);
    crc = zlib.crc32(piece, crc);
    if (!deflate.write(piece)) await new Promise((resolve) => deflate.once('drain', resolve));
  }
  deflate.end();
  await new Promise((resolve) => deflate.once('end', resolve));
  const zip = buildZip([{ name: 'big.txt', content: Buffer.alloc(0), data: Buffer.concat(parts), method: 8, crc,
    uncompressedSize: sizeMiB * 1024 * 1024 }]);
  fs.writeFileSync(`${file}.tmp`, zip);
  fs.renameSync(`${file}.tmp`, file);
  return file;
}

function manyArchive() {
  const file = path.join(dir, 'many-8615.zip');
  if (fs.existsSync(file)) return file;
  process.stderr.write('[zip-stream] writing 8,615 small entries\n');
  const names = [];
  const list = [];
  for (let i = 0; i < 8615; i++) {
    const name = `pkg${i % 97}/lib/${crypto.createHash('md5').update(String(i)).digest('hex').slice(0, 10)}.js`;
    const content = words(200 + ((i * 7919) % 12000), i);
    names.push(name);
    list.push({ name, content, data: zlib.deflateRawSync(content), method: 8 });
  }
  fs.writeFileSync(`${file}.names`, names.join('\n'));
  fs.writeFileSync(`${file}.tmp`, buildZip(list));
  fs.renameSync(`${file}.tmp`, file);
  return file;
}

(async () => {
  const big = await bigArchive();
  // The entry's plain bytes, for Node's own streams copying a file of that size.
  const plain = path.join(dir, `big-${sizeMiB}m.txt`);
  if (!fs.existsSync(plain)) {
    require(root).ZipReader.withDestinationPath(`${plain}.d`).viaFile(big);
    fs.renameSync(path.join(`${plain}.d`, 'big.txt'), plain);
    fs.rmSync(`${plain}.d`, { recursive: true });
  }
  const many = manyArchive();
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'zarvik-bench-stream-'));
  console.log(`Machine: ${machine()}; load average ${os.loadavg().map((l) => l.toFixed(2)).join(', ')}`);
  console.log(`${rounds} rounds, interleaved, each contestant in a fresh process; output under ${scratch}\n`);
  const CELLS = [
    ['big', 'node', big], ['big', 'fsCopy', plain], ['big', 'viaFile', big], ['big', 'openEntry', big],
    ['many', 'readEntry', many], ['many', 'entries', many],
  ];
  const results = {};
  for (let round = 0; round < rounds; round++) {
    // Each round starts at another contestant: a cell that follows a 200 MiB
    // write and removal runs while the kernel is still writing back.
    const order = CELLS.map((_, i) => CELLS[(i + round) % CELLS.length]);
    for (const [workload, kind, archive] of order) {
      const out = path.join(scratch, `${kind}-${round}`);
      fs.mkdirSync(out, { recursive: true });
      const r = cell(__filename, ['--cell', kind, archive, out]);
      fs.rmSync(out, { recursive: true, force: true });
      if (r.error) throw new Error(`${kind}: ${r.error}`);
      const key = `${workload} ${kind}`;
      (results[key] ??= { walls: [], rss: [], sys: [], bytes: r.bytes }).walls.push(r.wall);
      results[key].rss.push(r.maxRssMiB);
      results[key].sys.push(r.sys);
    }
  }
  fs.rmSync(scratch, { recursive: true, force: true });
  const med = (key) => median(results[key].walls);
  const rss = (key) => median(results[key].rss);
  // The fastest run too: on a shared machine a run that meets the kernel's
  // writeback of an earlier cell's 200 MiB can take twice as long.
  table(['contestant', 'median s', 'fastest s', 'median system s', 'peak RSS MiB'], Object.keys(results).map((key) =>
    [key, med(key).toFixed(3), Math.min(...results[key].walls).toFixed(3), median(results[key].sys).toFixed(3),
      rss(key).toFixed(0)]));
  const goal = (label, value, limit, higherIsBetter) => {
    const met = higherIsBetter ? value >= limit : value <= limit;
    console.log(`${label}: ${value.toFixed(2)} (goal ${higherIsBetter ? '>=' : '<='} ${limit}) ${met ? 'met' : 'NOT met'}`);
  };
  console.log('');
  goal('openEntry piped to a file, speed relative to viaFile', med('big viaFile') / med('big openEntry'), 0.9, true);
  console.log('openEntry piped to a file, fastest runs relative to viaFile\'s: ' +
    `${(Math.min(...results['big viaFile'].walls) / Math.min(...results['big openEntry'].walls)).toFixed(2)}`);
  goal('openEntry peak RSS above Node\'s own streams copying the plain file, MiB', rss('big openEntry') - rss('big fsCopy'), 64, false);
  console.log(`openEntry peak RSS above a bare Node with the addon: ${(rss('big openEntry') - rss('big node')).toFixed(0)} MiB ` +
    '(a Buffer per chunk is garbage until the collector runs, as with every Node stream)');
  goal('entries() every tenth of 8,615 entries, time relative to readEntry calls', med('many entries') / med('many readEntry'), 1.2, false);
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
