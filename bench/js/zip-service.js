'use strict';
// Extraction as an upload service runs it: many promise extractions at once.
// npm run bench -- zip-service [--base <addon>] [--rounds N]
// Prints, for the addon built here and (with --base) another build run in
// the same run, alternating: the peak threads extraction starts and the
// peak RSS over Node's own for 64 and 256 concurrent calls of an 81-entry
// Deflate archive and 4 of a 20-entry PPMd archive with 256 MiB models,
// and archives per second at 1, 8 and 64 concurrent calls, with ratios.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { median, cell, table, machine, option } = require('./common.js');

const args = process.argv.slice(2);
const base = option(args, 'base', null);
const rounds = Number(option(args, 'rounds', 3));
// The PPMd row's rounds: the build before the shared budget takes some
// 13 GiB there.
const ppmdRounds = Number(option(args, 'ppmd-rounds', 1));
const root = path.resolve(__dirname, '..', '..');
const own = path.join(root, require('../../lib/addon-name.js').addonFileName());
const cellScript = path.join(__dirname, 'zip_service_cell.js');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zarvik-service-bench-'));

function words(bytes, seed) {
  const vocabulary = ['upload', 'archive', 'entry', 'service', 'budget', 'thread', 'memory', 'decode', 'write', 'file'];
  let out = '';
  let x = seed * 2654435761 >>> 0;
  while (out.length < bytes) {
    x = (x * 1103515245 + 12345) >>> 0;
    out += vocabulary[x % vocabulary.length] + (x % 7 === 0 ? '\n' : ' ') + (x % 1000);
  }
  return out.slice(0, bytes);
}

function makeArchives() {
  const deflateDir = path.join(work, 'deflate');
  fs.mkdirSync(deflateDir);
  for (let i = 0; i < 81; i++) fs.writeFileSync(path.join(deflateDir, `f${i}.txt`), words(64 * 1024 + (i * 37 % 81) * 4096, i));
  const deflate = path.join(work, 'deflate.zip');
  spawnSync('zip', ['-qr', deflate, '.'], { cwd: deflateDir, stdio: 'inherit' });
  const ppmdDir = path.join(work, 'ppmd');
  fs.mkdirSync(ppmdDir);
  // 7-Zip cuts a PPMd model to 16 times the file: files just under 16 MiB
  // keep the 256 MiB asked for (and are still decoded ahead).
  for (let i = 0; i < 20; i++) fs.writeFileSync(path.join(ppmdDir, `p${i}.txt`), words((16 << 20) - 4096, 100 + i));
  const ppmd = path.join(work, 'ppmd.zip');
  const made = spawnSync('7zz', ['a', '-tzip', '-m0=PPMd:mem=256m:o=8', ppmd, '.'], { cwd: ppmdDir, stdio: 'ignore' });
  if (made.status !== 0) return { deflate, ppmd: null };
  const head = fs.readFileSync(ppmd).subarray(0, 4096);
  const word = head.readUInt16LE(30 + head.readUInt16LE(26) + head.readUInt16LE(28));
  console.log(`PPMd archive: order ${(word & 15) + 1}, model ${((word >> 4) & 0xff) + 1} MiB`);
  return { deflate, ppmd };
}

const contestants = [['this build', own]];
if (base) contestants.push(['base', base]);

function measure(archive, concurrency, total, fromFile, times = rounds) {
  const results = Object.fromEntries(contestants.map(([name]) => [name, []]));
  for (let round = 0; round < times; round++) {
    for (const [name, addon] of round % 2 ? [...contestants].reverse() : contestants) {
      const r = cell(cellScript, [archive, concurrency, total, fromFile ? 'file' : 'buffer'], { ZARVIK_ADDON: addon });
      if (r.error) throw new Error(`${name}: ${r.error}`);
      results[name].push(r);
    }
  }
  const summary = {};
  for (const [name, list] of Object.entries(results)) {
    summary[name] = {
      rate: median(list.map((r) => r.archivesPerSecond)),
      threads: Math.max(...list.map((r) => r.peakThreads)),
      rss: Math.max(...list.map((r) => r.peakRssMiB)),
    };
  }
  return summary;
}

const { deflate, ppmd } = makeArchives();
const processors = os.availableParallelism();
console.log(`${machine()}; goals: threads <= ${2 * processors + 16}, RSS <= memoryBytes + 256 MiB, rate >= 0.95x base\n`);
const rows = [];
const addRow = (label, summary) => {
  const mine = summary['this build'];
  const other = summary.base;
  rows.push([label, mine.threads, other ? other.threads : '-', mine.rss.toFixed(0), other ? other.rss.toFixed(0) : '-',
    mine.rate.toFixed(1), other ? other.rate.toFixed(1) : '-', other ? (mine.rate / other.rate).toFixed(2) + 'x' : '-']);
};
for (const concurrency of [1, 8, 64]) addRow(`deflate x81, ${concurrency} at once`, measure(deflate, concurrency, Math.max(16, concurrency * 2), true));
addRow('deflate x81, 256 at once', measure(deflate, 256, 256, true));
if (ppmd) addRow('PPMd 256 MiB x20, 4 at once', measure(ppmd, 4, 4, true, ppmdRounds));
else console.log('7zz not installed: the PPMd row is missing');
table(['workload', 'threads', 'base threads', 'RSS MiB', 'base RSS MiB', 'archives/s', 'base archives/s', 'ratio'], rows);
fs.rmSync(work, { recursive: true, force: true });
