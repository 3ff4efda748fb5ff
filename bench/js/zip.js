'use strict';
// ZIP extraction benchmark: zarvik against the native extractors and the
// JavaScript peers, on many small files, on one large text file stored in
// each compression method, and on 32 files of 8 MiB of text in Deflate, LZMA,
// BZip2 and PPMd (multi-*: the archives whose entries zarvik decodes on every
// core ahead of its writer). Every run is a fresh process into a fresh
// destination; rounds are interleaved (the contestants' order rotates each
// round) so drift in machine load spreads over all of them; medians are
// printed with ratios measured in the same run, and the spread of the rounds
// (fastest to slowest) beside them. The destination is a path that does not
// exist yet (those tools that need it made get it made untimed), on a file
// system whose write-back is flushed before each run, outside its timing.
// floor-1 is the extracted tree written from memory on one thread with
// mkdir, open(O_CREAT|O_EXCL), write and close (zip_write_floor.cpp): no
// archive, no decoding, no checks; its own timing of the writes, not a
// process's. stored-many is at least
// --stored-many-mib (1280) of files of 32 KiB-16 MiB, stored, made afresh
// in a temporary folder for the run: the archives whose data is copied at
// the machine's copy speed. System time and peak RSS come from time(1).
//   node bench/js/zip.js [--rounds 7] [--only small,stored,deflate,...] [--size-mib 200]
//                        [--stored-many-mib 1280]
//                        [--dest-dir DIR] [--contestants zarvik,bsdtar,...]
//                        [--baseline ADDON]
// --baseline names another build of the addon (say, of the previous
// commit): its forms run as base, base-file, base-async, base-async-file in the same
// rounds, and zarvik's ratio to them is printed ("no slower than before").
// zarvik-seq is zarvik's viaBuffer with decoding ahead and the writer threads
// turned off (test builds only, through the test hooks): the same code, one
// thread.
// The corpus is cached under build-bench/zip-corpus/ (see zip_corpus.js); the
// first run at 200 MiB spends about 3.5 minutes compressing it. zarvik is the
// addon named by ZARVIK_ADDON, else the one in the package root. Quick look:
//   npm run bench -- zip --size-mib 20 --rounds 3
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { median, table, machine, option } = require('./common.js');
const { buildCorpus, buildStoredMany, treeHash, listFiles, METHODS, MULTI_METHODS, MULTI_ENTRIES, MULTI_ENTRY_MIB } = require('./zip_corpus.js');

const root = path.resolve(__dirname, '..', '..');
const args = process.argv.slice(2);
const rounds = Number(option(args, 'rounds', '7'));
const sizeMiB = Number(option(args, 'size-mib', '200'));
const MULTI = Object.keys(MULTI_METHODS).map((m) => `multi-${m}`);
const storedManyMiB = Number(option(args, 'stored-many-mib', '1280'));
const WORKLOADS = ['small', ...Object.keys(METHODS), 'stored-many', ...MULTI];
// Workloads of many entries of 32 KiB-16 MiB: native extractors only.
const isMany = (w) => isMulti(w) || w === 'stored-many';
const isMulti = (w) => w.startsWith('multi-');
const multiMethod = (w) => w.slice('multi-'.length);
const only = option(args, 'only', WORKLOADS.join(',')).split(',');
for (const w of only) if (!WORKLOADS.includes(w)) throw new Error(`unknown workload ${w}; known: ${WORKLOADS.join(',')}`);
// tmpfs by default: no disk writeback from one run slowing the next on a shared machine.
const destRoot = option(args, 'dest-dir', fs.existsSync('/dev/shm') ? '/dev/shm' : os.tmpdir());
const buildDir = process.env.ZARVIK_BENCH_BUILD || path.join(root, 'build-bench');
const baselineExe = path.join(buildDir, 'bench', 'zip_decode_baseline');
const writeFloorExe = path.join(buildDir, 'bench', 'zip_write_floor');
// Contestants that want the destination made before they run.
const MADE_DEST = new Set(['bsdtar', 'library', 'cp']);
// The workloads with a filesystem floor, and the tree it writes.
const treeOf = (w) => (w === 'small' ? corpus.small.tree : w === 'multi-deflate' ? corpus.multi.deflate.tree : null);
const addon = process.env.ZARVIK_ADDON || path.join(root, 'zarvik.linux-x64-gnu.node');
const baselineAddon = option(args, 'baseline', null);
if (baselineAddon && !fs.existsSync(baselineAddon)) throw new Error(`--baseline ${baselineAddon}: no such file`);
const BASE_FORMS = baselineAddon ? ['base', 'base-file', 'base-async', 'base-async-file'] : [];
const runner = path.join(__dirname, 'zip_runner.js');
const TIME = '/usr/bin/time';

const NATIVE = ['unzip', '7zz', 'bsdtar'];
// zarvik from a path (viaFile) and off the JavaScript thread (zarvik/promises).
const ZARVIK_FORMS = ['zarvik-file', 'zarvik-async', 'zarvik-async-file'];
const JS_PEERS = ['extract-zip', 'adm-zip', 'node-stream-zip', 'fflate', 'yauzl'];
const LIBRARY_FLOOR = new Set(['deflate', 'bzip2', 'lzma', 'xz', 'zstd']);
const LIBRARY_NAME = { deflate: 'zlib', bzip2: 'libbz2', lzma: 'liblzma', xz: 'liblzma', zstd: 'libzstd' };

// The runner's form for the base-* and zarvik-seq contestants.
const RUNNER_FORM = { base: 'zarvik', 'base-file': 'zarvik-file', 'base-async': 'zarvik-async', 'base-async-file': 'zarvik-async-file', 'zarvik-seq': 'zarvik' };
const STORED = new Set(['stored', 'stored-many']);

function contestantEnv(name) {
  const env = { ...process.env, ZARVIK_ADDON: name.startsWith('base') ? baselineAddon : addon };
  if (name === 'zarvik-seq') env.ZARVIK_BENCH_SEQUENTIAL = '1';
  return env;
}

// argv for one run of `name` extracting `archive` into `dest`.
function command(name, archive, dest, workload) {
  if (RUNNER_FORM[name]) return [process.execPath, runner, RUNNER_FORM[name], archive, dest];
  switch (name) {
    case 'unzip': return ['unzip', '-qo', archive, '-d', dest];
    case '7zz': return ['7zz', 'x', '-y', '-bso0', '-bsp0', `-o${dest}`, archive];
    case 'bsdtar': return ['bsdtar', '-xf', archive, '-C', dest];
    case 'library': return [baselineExe, archive, path.join(dest, 'big.txt')];
    case 'cp': return ['cp', corpus.big[workload].text, path.join(dest, 'big.txt')];
    case 'floor-1': return [writeFloorExe, treeOf(workload), dest];
    default: return [process.execPath, runner, name, archive, dest];
  }
}

function contestantsFor(workload) {
  // The JavaScript peers decode on one thread and mostly lack these methods;
  // the multi-entry workloads are about the native extractors.
  const peers = isMany(workload) ? [] : JS_PEERS;
  const list = ['zarvik', ...ZARVIK_FORMS, ...NATIVE, ...peers, 'read', ...BASE_FORMS];
  // Node's own start, the floor of the path forms' memory.
  if (STORED.has(workload)) list.push('start');
  if (isMulti(workload)) list.push('zarvik-seq');
  if (workload === 'small') list.push('zarvik-async-file-onentry');
  if (workload === 'stored') list.push('cp');
  if (LIBRARY_FLOOR.has(workload)) list.push('library');
  if (treeOf(workload) && fs.existsSync(writeFloorExe)) list.push('floor-1');
  const filter = option(args, 'contestants', null);
  return filter
    ? list.filter((c) => filter.split(',').includes(c) || ['zarvik', 'zarvik-seq', 'read', 'start', 'floor-1'].includes(c) || ZARVIK_FORMS.includes(c) || BASE_FORMS.includes(c))
    : list;
}

function classify(stderr) {
  const text = stderr.trim().split('\n').filter(Boolean).slice(-2).join(' | ');
  if (/not supported|unsupported|unknown compression|unimplemented|invalid compression method|method.*not (implemented|supported)/i.test(text)) {
    return { kind: 'unsupported', text };
  }
  return { kind: 'error', text };
}

// One timed run in a fresh process; wall time from here, peak RSS from time(1).
function runOnce(name, workload, archive, verifyFully) {
  const scratch = fs.mkdtempSync(path.join(destRoot, 'zarvik-zipbench-'));
  const dest = path.join(scratch, 'out');
  if (MADE_DEST.has(name)) fs.mkdirSync(dest);
  const timeFile = path.join(os.tmpdir(), `zarvik-zipbench-time-${process.pid}`);
  const argv = command(name, archive, dest, workload);
  // The write-back of earlier runs, flushed outside this one's timing.
  spawnSync('sync', ['-f', destRoot]);
  const t0 = process.hrtime.bigint();
  const r = spawnSync(TIME, ['-f', '%e %M %S', '-o', timeFile, ...argv], {
    encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], maxBuffer: 1 << 26,
    env: contestantEnv(name),
  });
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  const message = `${r.stdout || ''}\n${r.stderr || ''}`.replace(/^\s*Command exited with non-zero status \d+\s*$/m, '');
  let result;
  const timed = () => {
    const [, rss, sys] = fs.readFileSync(timeFile, 'utf8').trim().split('\n').pop().split(' ');
    // The floor times its writes itself.
    const own = name === 'floor-1' ? /write-s ([\d.]+)/.exec(r.stdout || '') : null;
    return { kind: 'ok', wall: own ? Number(own[1]) : wall, rssMiB: Number(rss) / 1024, sys: Number(sys) };
  };
  if (r.status === 0) {
    result = timed();
    if (name !== 'read' && name !== 'start') {
      const problem = verify(dest, workload, verifyFully);
      if (problem) result = { kind: 'wrong', text: problem };
    }
  } else if (name !== 'read' && name !== 'start' && !verify(dest, workload, true)) {
    // A tool that reports an error yet wrote exactly the expected tree (bsdtar
    // 3.6 does this on Zstandard entries) is timed, and flagged in the table.
    result = { ...timed(), exitNote: `exit ${r.status}: ${message.trim().split('\n').slice(-2).join(' | ')}` };
  } else if (name === 'unzip' && r.status === 81) {
    result = { kind: 'unsupported', text: `exit 81 ${message.trim()}` };
  } else {
    result = classify(message.trim() || r.error?.message || `exit ${r.status}`);
  }
  fs.rmSync(scratch, { recursive: true, force: true });
  fs.rmSync(timeFile, { force: true });
  return result;
}

// The event loop's maximum delay (ms) during one extraction by a zarvik form.
function loopDelayOnce(name, archive) {
  const dest = fs.mkdtempSync(path.join(destRoot, 'zarvik-zipbench-'));
  const r = spawnSync(process.execPath, [runner, RUNNER_FORM[name] || name, archive, dest], {
    encoding: 'utf8', env: { ...contestantEnv(name), ZARVIK_BENCH_ELD: '1' },
  });
  fs.rmSync(dest, { recursive: true, force: true });
  const m = /eld-ms ([\d.]+)/.exec(r.stdout || '');
  return m ? Number(m[1]) : NaN;
}

// Once per contestant and workload, the whole tree is hashed; the other
// rounds check the file count and total size.
function verify(dest, workload, fully) {
  const expect = expectOf(workload);
  // A contestant that failed before making its destination.
  if (!fs.existsSync(dest)) return 'no destination';
  if (fully) {
    const got = treeHash(dest);
    if (got.hash !== expect.hash) return `tree differs: ${got.files} files, ${got.bytes} bytes`;
    return null;
  }
  const files = listFiles(dest);
  let bytes = 0;
  for (const rel of files) bytes += fs.statSync(path.join(dest, rel)).size;
  if (files.length !== expect.files || bytes !== expect.bytes) {
    return `${files.length} files / ${bytes} bytes, want ${expect.files} / ${expect.bytes}`;
  }
  return null;
}

function log(message) {
  process.stderr.write(`[zip ${new Date().toISOString().slice(11, 19)}] ${message}\n`);
}

// ---- corpus -----------------------------------------------------------------
const bigMethods = only.filter((w) => w !== 'small' && !isMany(w));
const corpus = buildCorpus({
  root: path.join(buildDir, 'zip-corpus'), sizeMiB, methods: bigMethods, wantSmall: only.includes('small'),
  multiMethods: only.filter(isMulti).map(multiMethod), log,
});
const storedMany = only.includes('stored-many') ? buildStoredMany({ totalMiB: storedManyMiB, log }) : null;
const archiveOf = (w) => {
  if (w === 'stored-many') return storedMany.zip;
  return w === 'small' ? corpus.small.zip : isMulti(w) ? corpus.multi[multiMethod(w)].zip : corpus.big[w].zip;
};
function expectOf(w) {
  if (w === 'small') return corpus.small.expect;
  if (w === 'stored-many') return storedMany.expect;
  return isMulti(w) ? corpus.multi[multiMethod(w)].expect : corpus.big[w].expect;
}

if (!fs.existsSync(TIME)) throw new Error(`${TIME} is missing (Debian: apt-get install time)`);
const missingAddon = !fs.existsSync(addon);
console.log(`Machine: ${machine()}; load average ${os.loadavg().map((l) => l.toFixed(2)).join(', ')}`);
console.log(`zarvik addon: ${addon}${missingAddon ? ' (missing: build it first)' : ''}`);
console.log(`${rounds} rounds, interleaved; destination under ${destRoot}; large file ${sizeMiB} MiB; ` +
  'median wall time in s (ratio to the best native tool: unzip, 7zz, bsdtar)\n');

// ---- runs -------------------------------------------------------------------
const results = {};
const t0 = Date.now();
for (const workload of only) {
  const archive = archiveOf(workload);
  spawnSync('cat', [archive], { stdio: 'ignore' }); // archive in the page cache before round 1
  const names = contestantsFor(workload);
  const cells = Object.fromEntries(names.map((n) => [n, { walls: [], rss: [], sys: [], failure: null }]));
  for (let round = 0; round < rounds; round++) {
    for (let i = 0; i < names.length; i++) {
      const name = names[(i + round) % names.length];
      const c = cells[name];
      if (c.failure) continue; // failed once: unsupported or broken, no need to retry
      const r = runOnce(name, workload, archive, c.walls.length === 0);
      if (r.kind === 'ok') {
        c.walls.push(r.wall);
        c.rss.push(r.rssMiB);
        c.sys.push(r.sys);
        if (r.exitNote) c.exitNote = r.exitNote;
      } else {
        c.failure = r;
      }
      process.stderr.write(r.kind === 'ok' ? '.' : r.kind[0]);
    }
  }
  // Event-loop delay: untimed runs of each zarvik form, the maximum over them.
  for (const name of names.filter((n) => n.startsWith('zarvik') && n !== 'zarvik-seq')) {
    if (cells[name].failure) continue;
    cells[name].eld = Math.max(...Array.from({ length: Math.min(rounds, 3) }, () => loopDelayOnce(name, archive)));
  }
  process.stderr.write(` ${workload} done (${((Date.now() - t0) / 1000).toFixed(0)} s)\n`);
  results[workload] = cells;
}

// ---- report -----------------------------------------------------------------
const med = (workload, name) => {
  const c = results[workload]?.[name];
  return c && !c.failure && c.walls.length ? median(c.walls) : null;
};
const sysOf = (workload, name) => {
  const c = results[workload]?.[name];
  return c && !c.failure && c.sys.length ? median(c.sys) : null;
};
const rssOf = (workload, name) => {
  const c = results[workload]?.[name];
  return c && !c.failure && c.rss.length ? median(c.rss) : null;
};
const bestNative = (workload) => {
  const times = NATIVE.map((n) => [n, med(workload, n)]).filter(([, t]) => t !== null);
  return times.length ? times.reduce((a, b) => (b[1] < a[1] ? b : a)) : null;
};
const describeFailure = (f) => (f.kind === 'unsupported' ? 'unsupported' : f.kind === 'wrong' ? 'WRONG OUTPUT' : 'error');

const anyMulti = only.some(isMulti);
const columns = ['zarvik', ...ZARVIK_FORMS, ...(anyMulti ? ['zarvik-seq'] : []), ...BASE_FORMS, ...NATIVE, ...JS_PEERS];
const label = (w) => {
  if (w === 'small') return `small (${corpus.small.expect.files} files)`;
  if (w === 'stored-many') return `stored-many (${storedMany.expect.files} files, ${(storedMany.expect.bytes / 1048576).toFixed(0)} MiB)`;
  return isMulti(w) ? `${w} ${MULTI_ENTRIES}x${MULTI_ENTRY_MIB} MiB` : `${w} ${sizeMiB} MiB`;
};
const archiveMiB = (w) => (fs.statSync(archiveOf(w)).size / 1048576).toFixed(1);
const timeRows = [];
const rssRows = [];
const sysRows = [];
const failures = [];
const notes = [];
for (const w of only) {
  const best = bestNative(w);
  const cell = (name) => {
    const c = results[w][name];
    if (!c) return '-';
    if (c.failure) {
      failures.push({ w, name, ...c.failure });
      return describeFailure(c.failure);
    }
    const t = med(w, name);
    const star = c.exitNote ? '*' : '';
    if (c.exitNote) notes.push(`${w} / ${name}: ${c.exitNote.slice(0, 200)} (output verified)`);
    return best ? `${t.toFixed(3)}${star} (${(t / best[1]).toFixed(2)}x)` : `${t.toFixed(3)}${star}`;
  };
  let floor = '-';
  if (w === 'stored' && med(w, 'read') !== null && med(w, 'cp') !== null) {
    floor = `read+cp ${(med(w, 'read') + med(w, 'cp')).toFixed(3)}`;
  } else if (LIBRARY_FLOOR.has(w)) {
    floor = med(w, 'library') !== null ? `${LIBRARY_NAME[w]} ${med(w, 'library').toFixed(3)}` : cell('library');
  } else if (results[w]['floor-1']) {
    floor = med(w, 'floor-1') !== null ? `1 thread ${cell('floor-1')}` : cell('floor-1');
  }
  timeRows.push([label(w), archiveMiB(w), best ? best[0] : '-', ...columns.map(cell),
    med(w, 'read') !== null ? med(w, 'read').toFixed(3) : cell('read'), floor]);
  rssRows.push([label(w), archiveMiB(w), ...columns.map((n) => (rssOf(w, n) !== null ? rssOf(w, n).toFixed(0) : '-')),
    rssOf(w, 'read') !== null ? rssOf(w, 'read').toFixed(0) : '-', rssOf(w, 'start') !== null ? rssOf(w, 'start').toFixed(0) : '-']);
  sysRows.push([label(w), ...columns.map((n) => (sysOf(w, n) !== null ? sysOf(w, n).toFixed(2) : '-')),
    sysOf(w, 'read') !== null ? sysOf(w, 'read').toFixed(2) : '-']);
}
table(['workload', 'archive MiB', 'best native', ...columns, 'node+read', 'floor'], timeRows);
console.log('\nSpread of the rounds, s (fastest-slowest):\n');
const spreadOf = (w, name) => {
  const c = results[w]?.[name];
  return c && !c.failure && c.walls.length ? `${Math.min(...c.walls).toFixed(3)}-${Math.max(...c.walls).toFixed(3)}` : '-';
};
table(['workload', ...columns, 'floor-1'], only.map((w) => [label(w), ...columns.map((n) => spreadOf(w, n)), spreadOf(w, 'floor-1')]));
console.log('\nPeak RSS, MiB (median over rounds):\n');
table(['workload', 'archive MiB', ...columns, 'node+read', 'node start'], rssRows);
console.log('\nSystem time, s (median over rounds):\n');
table(['workload', ...columns, 'node+read'], sysRows);
console.log('\nEvent loop maximum delay during the extraction, ms (perf_hooks.monitorEventLoopDelay, max over up to 3 untimed runs):\n');
const eldForms = ['zarvik', ...ZARVIK_FORMS, 'zarvik-async-file-onentry'];
table(['workload', ...eldForms], only.map((w) => [label(w), ...eldForms.map((n) => {
  const c = results[w][n];
  return c && Number.isFinite(c.eld) ? c.eld.toFixed(1) : '-';
})]));

// ---- goals ------------------------------------------------------------------
console.log('\nGoals (measured ratio of zarvik\'s median time; below 1.00x is faster):');
const goal = (text, ratio, limit, extra = '') => {
  if (ratio === null || !Number.isFinite(ratio)) console.log(`  ${text}: n/a (a contestant failed or was not run)`);
  else console.log(`  ${text}: ${ratio.toFixed(3)}x (limit ${limit.toFixed(3)}x) ${ratio <= limit ? 'PASS' : 'MISS'}${extra}`);
};
const z = (w) => med(w, 'zarvik');
const ratio = (a, b) => (a !== null && b !== null ? a / b : null);
// Many small files and 32 x 8 MiB of Deflate, from a Buffer and from a
// path, process against process: a quarter of bsdtar's time, with the
// single-threaded floor shown beside.
for (const w of ['small', 'multi-deflate'].filter((x) => only.includes(x))) {
  for (const form of ['zarvik', 'zarvik-file']) {
    const extra = med(w, 'floor-1') !== null && med(w, 'bsdtar') !== null
      ? ` (floor on one thread: ${(med(w, 'floor-1') / med(w, 'bsdtar')).toFixed(3)}x)` : '';
    goal(`${w}: ${form} vs bsdtar, processes`, ratio(med(w, form), med(w, 'bsdtar')), 0.25, extra);
  }
}
if (only.includes('small')) {
  goal('small files vs bsdtar', ratio(z('small'), med('small', 'bsdtar')), 1.0);
  const js = JS_PEERS.map((n) => med('small', n)).filter((t) => t !== null);
  goal('small files vs best JS peer (needs 1.4x faster)', js.length ? ratio(z('small'), Math.min(...js)) : null, 1 / 1.4);
}
for (const w of only) {
  goal(`${w}: async from a path vs viaBuffer`, ratio(med(w, 'zarvik-async-file'), z(w)), 1.05);
  const delay = results[w]['zarvik-async-file']?.eld;
  if (Number.isFinite(delay)) console.log(`  ${w}: event loop max delay, async from a path: ${delay.toFixed(1)} ms (limit 20 ms) ${delay < 20 ? 'PASS' : 'MISS'}`);
}
if (only.includes('small')) {
  goal('small files: onEntry reporting vs async from a path without it', ratio(med('small', 'zarvik-async-file-onentry'), med('small', 'zarvik-async-file')), 1.05);
}
if (only.includes('stored')) {
  goal('stored: zarvik from a path (viaFile) vs bsdtar', ratio(med('stored', 'zarvik-file'), med('stored', 'bsdtar')), 1.2);
  goal('stored: zarvik async from a path vs bsdtar', ratio(med('stored', 'zarvik-async-file'), med('stored', 'bsdtar')), 1.2);
}
// Stored data at the machine's copy speed: from a path, faster than bsdtar by
// a fifth, with no more system time, and memory within 128 MiB of Node's own
// (its start for the path forms; its start and the archive read for viaBuffer).
for (const w of only.filter((x) => STORED.has(x))) {
  for (const form of ['zarvik-file', 'zarvik-async-file']) {
    goal(`${w}: ${form} vs bsdtar`, ratio(med(w, form), med(w, 'bsdtar')), 0.8);
    const [mine, theirs] = [sysOf(w, form), sysOf(w, 'bsdtar')];
    if (mine !== null && theirs !== null) {
      console.log(`  ${w}: ${form} system time ${mine.toFixed(2)} s vs bsdtar ${theirs.toFixed(2)} s ${mine <= theirs ? 'PASS' : 'MISS'}`);
    }
  }
  const memory = (form, floor) => {
    const [mine, base] = [rssOf(w, form), rssOf(w, floor)];
    if (mine === null || base === null) return;
    const extra = mine - base;
    console.log(`  ${w}: ${form} peak RSS ${mine.toFixed(0)} MiB, ${extra.toFixed(0)} MiB over ${floor === 'start' ? 'node start' : 'node+read'} (limit 128) ${extra <= 128 ? 'PASS' : 'MISS'}`);
  };
  memory('zarvik-file', 'start');
  memory('zarvik-async-file', 'start');
  memory('zarvik', 'read');
}
if (only.includes('deflate')) goal('Deflate vs bsdtar', ratio(z('deflate'), med('deflate', 'bsdtar')), 1.0);
if (only.includes('stored')) {
  const floorStored = med('stored', 'read') !== null && med('stored', 'cp') !== null
    ? med('stored', 'read') + med('stored', 'cp') : null;
  goal('stored vs node start + read + cp', ratio(z('stored'), floorStored), 1.2);
}
for (const w of ['bzip2', 'lzma', 'xz', 'zstd']) {
  if (!only.includes(w)) continue;
  // The floor is a native program: Node's start-up is zarvik's alone, which
  // weighs on small --size-mib runs; shown for reading, not judged.
  const withStart = ratio(z(w), med(w, 'library') !== null && med(w, 'read') !== null ? med(w, 'library') + med(w, 'read') : null);
  goal(`${w} vs ${LIBRARY_NAME[w]} alone`, ratio(z(w), med(w, 'library')), 1.05,
    withStart !== null ? ` (vs ${LIBRARY_NAME[w]} + node start and read: ${withStart.toFixed(3)}x)` : '');
}
if (only.includes('deflate64')) goal('Deflate64 vs 7zz x', ratio(z('deflate64'), med('deflate64', '7zz')), 1.0);
if (only.includes('ppmd')) goal('PPMd vs 7zz x', ratio(z('ppmd'), med('ppmd', '7zz')), 1.1);
// Multi-entry archives: every zarvik form against the best peer for the
// method (bsdtar for Deflate, 7zz x for the rest), and decoding ahead
// against the same build with it turned off.
for (const w of only.filter(isMulti)) {
  const peer = multiMethod(w) === 'deflate' ? 'bsdtar' : '7zz';
  for (const form of ['zarvik', ...ZARVIK_FORMS]) {
    goal(`${w}: ${form} vs ${peer === '7zz' ? '7zz x' : peer}`, ratio(med(w, form), med(w, peer)), 0.35);
  }
  const seq = ratio(z(w), med(w, 'zarvik-seq'));
  if (seq !== null) console.log(`  ${w}: viaBuffer decoding ahead vs one thread (zarvik-seq): ${seq.toFixed(3)}x`);
  const rss = rssOf(w, 'zarvik');
  if (rss !== null) {
    console.log(`  ${w}: peak RSS ${rss.toFixed(0)} MiB viaBuffer (archive ${archiveMiB(w)} MiB in it), ` +
      `${rssOf(w, 'zarvik-file')?.toFixed(0) ?? '-'} MiB viaFile, ${rssOf(w, 'zarvik-async-file')?.toFixed(0) ?? '-'} MiB async from a path`);
  }
}
if (baselineAddon) {
  console.log(`  against the baseline build ${baselineAddon} (no slower than before: at most 1.05x):`);
  for (const w of only) {
    for (const [mine, base] of [['zarvik', 'base'], ['zarvik-file', 'base-file'], ['zarvik-async', 'base-async'], ['zarvik-async-file', 'base-async-file']]) {
      goal(`  ${w}: ${mine} vs ${base}`, ratio(med(w, mine), med(w, base)), 1.05);
    }
  }
}
const flat = bigMethods.map((w) => {
  const extra = rssOf(w, 'zarvik') !== null && rssOf(w, 'read') !== null ? rssOf(w, 'zarvik') - rssOf(w, 'read') : null;
  return { w, extra, allowed: 8 + corpus.big[w].decoderMemory / 1048576 };
});
if (flat.length) {
  console.log('  flat memory: zarvik\'s peak RSS minus (node start + archive read), allowed 8 MiB + the entry\'s dictionary/window/model:');
  for (const { w, extra, allowed } of flat) {
    if (extra === null) console.log(`    ${w}: n/a`);
    else console.log(`    ${w}: +${extra.toFixed(1)} MiB (allowed ${allowed.toFixed(1)}) ${extra <= allowed ? 'PASS' : 'MISS'}`);
  }
}
if (notes.length) {
  console.log('\n* exited with an error although the extracted tree was complete and correct:');
  for (const n of notes) console.log(`  ${n}`);
}
if (failures.length) {
  // Unsupported methods are expected and listed compactly; zarvik's own
  // message is kept, since which methods it lacks is the point.
  console.log('\nUnsupported (each contestant is skipped after its first failure on a workload):');
  for (const w of only) {
    const names = failures.filter((f) => f.w === w && f.kind === 'unsupported')
      .map((f) => (f.name === 'zarvik' ? `zarvik ("${f.text.slice(0, 100)}")` : f.name));
    if (names.length) console.log(`  ${w}: ${names.join(', ')}`);
  }
  const broken = failures.filter((f) => f.kind !== 'unsupported');
  if (broken.length) {
    console.log('Errors:');
    for (const f of broken) console.log(`  ${f.w} / ${f.name}: ${describeFailure(f)}: ${f.text.slice(0, 200)}`);
  }
}
// Opening cost: time per entry must stay flat as archives grow.
const openBench = process.env.ZARVIK_BENCH_BUILD && path.join(process.env.ZARVIK_BENCH_BUILD, 'bench', 'zip_open_bench');
if (openBench && fs.existsSync(openBench)) {
  console.log('\nArchive opening (time per entry, and inputs built to defeat a rescanning search):');
  const r = require('node:child_process').spawnSync(openBench, [], { encoding: 'utf8' });
  process.stdout.write(r.stdout || r.stderr || '');
}
console.log(`\nTotal ${((Date.now() - t0) / 1000).toFixed(0)} s; load average now ${os.loadavg().map((l) => l.toFixed(2)).join(', ')}`);
