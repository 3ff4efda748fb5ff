'use strict';
// Aho–Corasick benchmark: W1-W6 (bench/workloads.h, written once into
// build-bench/aho-workloads by aho_native so every contestant reads the same
// bytes), each contestant in a fresh process per cell, medians of several
// runs, every answer checked, ratios to Hyperscan (W4: to the Node-API floor),
// then the goals as PASS/MISS lines (never failing the run).
//   node bench/js/aho.js [--quick] [--workloads W1,W4] [--runs 3] [--budget 3] [--timeout 60] [--base ADDON]
// D: every match of texts with frequent ones (D50, D500, D5000: a match every
// 50, 500, 5,000 words), zarvik's finders against RegExp matchAll. C: clean
// text, this build against --base (another build's .node file, e.g. one
// built from an earlier commit), so that both are measured in one run.
const { spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { median, table, machine, option } = require('./common.js');

const args = process.argv.slice(2);
const quick = args.includes('--quick');
const buildDir = process.env.ZARVIK_BENCH_BUILD || path.join(__dirname, '..', '..', 'build-bench');
const dir = path.join(buildDir, 'aho-workloads');
const native = path.join(buildDir, 'bench', 'aho_native');
const workloads = option(args, 'workloads', 'W1,W2,W3,W5,W4,W6,D,C').split(',');
const base = option(args, 'base', '');
// Processes per cell for the fast contestants; the slow peers get one, since
// one of their runs already takes the whole budget.
const runs = Number(option(args, 'runs', quick ? '1' : '3'));
// Seconds of scanning a peer cell may spend; a slower peer scans a prefix.
const budget = Number(option(args, 'budget', quick ? '1' : '3'));
const timeout = Number(option(args, 'timeout', quick ? '20' : '60'));
const reps = quick ? 3 : 7;
const W6_SIZES = [50000, 500000];

const DENSITIES = ['D50', 'D500', 'D5000'];
const FINDERS = ['zarvik findAll', 'zarvik findAll, Buffer', 'zarvik scanner.write', 'regexp matchAll'];
const CLEAN = ['zarvik', 'zarvik, findFirst', 'zarvik, findAll'];
const NPM_PEERS = ['modern-ahocorasick', 'ahocorasick', '@monyone/aho-corasick'];
const FAST = new Set([...FINDERS.filter((n) => n.startsWith('zarvik')), ...CLEAN.map((n) => `${n} (base)`), 'zarvik, findAll', 'hyperscan', 'zarvik (native)', 'zarvik', 'zarvik, Buffer', 'zarvik, stream', 'zarvik, stream matches',
  'zarvik, findFirst', 'floor',
  'floor, no type tag', 'floor, no lookup']);
const NO_SEARCH = (name) => name.startsWith('floor');
const TITLES = {
  W1: 'W1 1,000 words, 32 MiB English-like text, no match',
  W2: 'W2 10 words, same text, no match',
  W3: 'W3 50,000 random 8-16 byte tokens, same text, no match',
  W5: 'W5 1,000 non-ASCII words, 32 MiB mixed-script text, no match',
  W4: 'W4 1,000,000 calls on ~100-byte texts, 1,000 words, 1% match',
  W6: 'W6 build 50,000 and 500,000 random tokens',
  D: 'D every match: 1,000 words of 6-10 letters, 32 MiB English-like text, a match every 50, 500 or 5,000 words',
  C: 'C clean text (W1: 1,000 words, 32 MiB, no match): this build against the base build',
};

function contestantsOf(w) {
  const list = ['hyperscan', 'zarvik (native)', 'zarvik'];
  if (w !== 'W6') list.push('zarvik, Buffer');
  if (w !== 'W6' && w !== 'W4') list.push('zarvik, stream', 'zarvik, stream matches');
  if (w === 'W4') list.push('zarvik, findFirst');
  if (w !== 'W6') list.push('floor');
  if (w === 'W4') list.push('floor, no type tag', 'floor, no lookup');
  list.push(...NPM_PEERS, 'regexp');
  if (w === 'W2') list.push('includes');
  return list;
}

// The files are written once; a rebuilt aho_native (workloads.h changed)
// writes them again. meta.json is written last, so its presence means the set
// is complete.
function ensureWorkloads() {
  const meta = path.join(dir, 'meta.json');
  if (fs.existsSync(meta) && fs.statSync(meta).mtimeMs >= fs.statSync(native).mtimeMs) return;
  process.stderr.write(`writing the workloads into ${dir}\n`);
  execFileSync(native, ['gen', dir], { stdio: 'inherit' });
}

function spawnCell(name, w, count) {
  const r = ['hyperscan', 'zarvik (native)'].includes(name)
    ? spawnSync(native, ['run', name === 'hyperscan' ? 'hyperscan' : 'zarvik', dir, w, String(w === 'W4' ? Math.min(reps, 5) : reps),
      ...(count ? [String(count)] : [])], { encoding: 'utf8', timeout: timeout * 1000 * (name === 'hyperscan' ? 3 : 1) })
    : spawnSync(process.execPath, ['--expose-gc', '--max-old-space-size=6144', path.join(__dirname, 'aho_cell.js'), name, w, dir,
      String(FAST.has(name) ? 1e9 : budget), String(w === 'W4' ? Math.min(reps, 5) : reps), ...(count ? [String(count)] : [])],
    { encoding: 'utf8', timeout: timeout * 1000, maxBuffer: 1 << 24, env: { ...process.env, ...(base ? { ZARVIK_BASE_ADDON: path.resolve(base) } : {}) } });
  if (r.error && r.error.code === 'ETIMEDOUT') return { error: 'timeout', timedOut: true };
  if (r.signal) return { error: r.signal === 'SIGTERM' ? 'timeout' : `killed by ${r.signal}`, timedOut: r.signal === 'SIGTERM' };
  if (r.status !== 0) {
    const lines = (r.stderr || '').trim().split('\n').filter((l) => /Error|error|heap/.test(l));
    return { error: (lines[0] || `exit ${r.status}`).slice(0, 60) };
  }
  const out = r.stdout.trim().split('\n');
  return JSON.parse(out[out.length - 1]);
}

// Median of `n` fresh-process runs, by the cell's main figure. Hyperscan's
// 500,000-pattern build takes tens of seconds: one run.
function measure(name, w, key, count) {
  const n = FAST.has(name) && !(name === 'hyperscan' && count > 50000) ? runs : 1;
  const results = [];
  for (let i = 0; i < n; ++i) {
    const r = spawnCell(name, w, count);
    if (r.error) return r;
    // Native cells print snake_case keys.
    for (const [from, to] of [['build_ms', 'buildMs'], ['ns_per_call', 'nsPerCall'], ['peak_kib', 'peakKib'], ['kept_kib', 'keptKib']]) {
      if (r[from] !== undefined) r[to] = r[from];
    }
    results.push(r);
  }
  results.sort((a, b) => a[key] - b[key]);
  const mid = results[results.length >> 1];
  return { ...mid, [key]: median(results.map((r) => r[key])), runs: n };
}

const fmt = (v, digits = 0) => (v === undefined || Number.isNaN(v) ? '-' : v.toLocaleString('en', { maximumFractionDigits: digits, minimumFractionDigits: digits }));
const ratio = (v) => (v === undefined || !Number.isFinite(v) ? '-' : `${v.toFixed(v < 10 ? 2 : 1)}x`);
// Goal lines show enough digits that a ratio printed as the threshold passed.
const goalRatio = (v) => (v === undefined || !Number.isFinite(v) ? '-' : `${v.toFixed(v < 10 ? 3 : 1)}x`);
const mib = (kib) => (kib === undefined ? '-' : fmt(kib / 1024, 1));

function checkText(name, r, expected) {
  if (NO_SEARCH(name)) return 'n/a (no search)';
  return r.answer === expected ? 'ok' : `WRONG (${r.answer})`;
}

const results = {};
const goals = [];

function textWorkload(w, meta) {
  const rows = [];
  const res = {};
  for (const name of contestantsOf(w)) {
    res[name] = measure(name, w, 'mbps');
    process.stderr.write('.');
  }
  const hs = res.hyperscan?.mbps;
  for (const [name, r] of Object.entries(res)) {
    if (r.error) { rows.push([name, r.error, '-', '-', '-', '-']); continue; }
    const note = r.sliced ? `first ${fmt(r.bytes / 2 ** 20, 1)} MiB, ${r.reps} reps` : `${r.runs} x ${r.reps ?? reps} reps`;
    rows.push([name, fmt(r.mbps, 1), ratio(r.mbps / hs), fmt(r.buildMs, 1), checkText(name, r, meta[w]), note]);
  }
  console.log(`\n### ${TITLES[w]}\n`);
  table(['contestant', 'MB/s', 'x Hyperscan', 'build ms', 'answer', 'measured on'], rows);
  const js = res.zarvik?.totalBytes;
  const nat = res.hyperscan?.bytes;
  if (js && nat && js !== nat) {
    console.log(`\nThe text file is cut at ${fmt(nat)} bytes inside a character; read into a JavaScript string the ` +
      `partial character becomes U+FFFD, so the JavaScript contestants scan ${fmt(js)} bytes.`);
  }
  results[w] = res;
}

function callsWorkload() {
  const rows = [];
  const res = {};
  for (const name of contestantsOf('W4')) {
    res[name] = measure(name, 'W4', 'nsPerCall');
    process.stderr.write('.');
  }
  const floor = res.floor?.nsPerCall;
  const hs = res.hyperscan?.nsPerCall;
  for (const [name, r] of Object.entries(res)) {
    if (r.error) { rows.push([name, r.error, '-', '-', '-', '-', '-']); continue; }
    const answer = NO_SEARCH(name) ? 'n/a (no search)' : r.wrong ? `WRONG (${r.wrong} of ${fmt(r.calls)})` : 'ok';
    const note = r.sliced ? `first ${fmt(r.calls)} calls, ${r.reps} reps` : `${r.runs} x ${r.reps ?? Math.min(reps, 5)} reps`;
    rows.push([name, fmt(r.nsPerCall, 1), ratio(r.nsPerCall / floor), ratio(r.nsPerCall / hs), fmt(r.buildMs, 1), answer, note]);
  }
  console.log(`\n### ${TITLES.W4}\n`);
  table(['contestant', 'ns/call', 'x floor', 'x Hyperscan', 'build ms', 'answers', 'measured on'], rows);
  console.log('\nfloor: the binding\'s boundary work (argument, unwrap + type-tag check, UTF-8 copy, boolean), no search; ' +
    '"no type tag" skips napi_check_object_type_tag, "no lookup" also napi_unwrap (diagnostics, not contestants).');
  results.W4 = res;
}

function buildWorkload() {
  const rows = [];
  const res = {};
  for (const count of W6_SIZES) {
    res[count] = {};
    for (const name of contestantsOf('W6')) {
      // In the quick run only zarvik builds the large set (Hyperscan alone
      // takes tens of seconds there).
      if (quick && count > 50000 && !name.startsWith('zarvik')) { res[count][name] = { error: 'skipped (--quick)' }; continue; }
      res[count][name] = measure(name, 'W6', 'buildMs', count);
      process.stderr.write('.');
    }
  }
  for (const count of W6_SIZES) {
    const hs = res[count].hyperscan?.buildMs;
    for (const [name, r] of Object.entries(res[count])) {
      if (r.error) { rows.push([fmt(count), name, r.error === 'timeout' ? `> ${fmt(timeout * 1000)} (timeout)` : r.error, '-', '-', '-', '-']); continue; }
      rows.push([fmt(count), name, fmt(r.buildMs, 1), ratio(r.buildMs / hs), mib(r.peakKib), mib(r.keptKib),
        r.answer === true ? 'ok' : 'WRONG']);
    }
  }
  console.log(`\n### ${TITLES.W6}\n`);
  console.log('peak = highest RSS during the build minus RSS before it; kept = RSS after the build and a GC minus before.\n');
  table(['patterns', 'contestant', 'build ms', 'x Hyperscan', 'peak MiB', 'kept MiB', 'answer'], rows);
  results.W6 = res;
}

function denseWorkload() {
  const names = [...FINDERS, ...(base ? FINDERS.filter((n) => n.startsWith('zarvik')).map((n) => `${n} (base)`) : [])];
  const rows = [];
  const all = {};
  for (const d of DENSITIES) {
    const res = {};
    for (const name of names) {
      res[name] = measure(name, d, 'mbps');
      process.stderr.write('.');
    }
    const re = res['regexp matchAll'];
    const expected = re && !re.error ? re.answer : undefined;
    for (const [name, r] of Object.entries(res)) {
      if (r.error) { rows.push([d, name, r.error, '-', '-', '-', '-']); continue; }
      const same = expected && r.answer.count === expected.count && r.answer.checksum === expected.checksum;
      rows.push([d, name, fmt(r.mbps, 1), ratio(r.mbps / re?.mbps), ratio(r.mbps / res['zarvik findAll']?.mbps),
        `${fmt(r.answer.count)} ${same ? 'ok' : name === 'regexp matchAll' ? '(reference)' : 'WRONG'}`, `${r.runs} x ${r.reps} reps`]);
    }
    all[d] = res;
  }
  console.log(`\n### ${TITLES.D}\n`);
  console.log('Iterated to the end, every match read. Strings for findAll and matchAll, the file\'s bytes for ' +
    '"Buffer" and for scanner.write (64 KiB views); answers checked against matchAll (count and a checksum of ' +
    'every pattern and start).\n');
  table(['text', 'contestant', 'MB/s', 'x matchAll', 'x findAll', 'matches', 'measured on'], rows);
  results.D = all;
}

function cleanWorkload() {
  if (!base) {
    console.log(`\n### ${TITLES.C}\n\nskipped: no --base build given`);
    return;
  }
  const rows = [];
  const res = {};
  for (const name of CLEAN.flatMap((n) => [n, `${n} (base)`])) {
    res[name] = measure(name, 'C', 'mbps');
    process.stderr.write('.');
  }
  for (const name of CLEAN) {
    const now = res[name];
    const was = res[`${name} (base)`];
    if (now.error || was.error) { rows.push([name, now.error || '-', was.error || '-', '-', '-']); continue; }
    rows.push([name.replace(/^zarvik(, )?/, '') || 'isMatch', fmt(now.mbps, 1), fmt(was.mbps, 1), ratio(now.mbps / was.mbps),
      now.answer === false && was.answer === false ? 'ok' : 'WRONG']);
  }
  console.log(`\n### ${TITLES.C}\n`);
  console.log(`base: ${base}\n`);
  table(['method', 'this build MB/s', 'base MB/s', 'x base', 'answer'], rows);
  results.C = res;
}

function goal(text, measured, pass) {
  goals.push(`${pass === undefined ? 'n/a ' : pass ? 'PASS' : 'MISS'}  ${text}: ${measured}`);
}

// The best npm peer's figure, and whether it answered right.
function bestPeer(res, key, higherIsBetter) {
  let best;
  for (const name of NPM_PEERS) {
    const r = res[name];
    if (!r || r.error) continue;
    if (best === undefined || (higherIsBetter ? r[key] > best.value : r[key] < best.value)) best = { name, value: r[key] };
  }
  return best;
}

function summarize() {
  const z = (w) => results[w]?.zarvik;
  const hsRatio = (w) => (z(w) && !z(w).error && results[w].hyperscan && !results[w].hyperscan.error
    ? z(w).mbps / results[w].hyperscan.mbps : undefined);
  for (const [w, min] of [['W1', 0.6], ['W3', 0.5], ['W5', 0.3]]) {
    if (!results[w]) continue;
    const v = hsRatio(w);
    const nativeRatio = results[w]['zarvik (native)']?.mbps / results[w].hyperscan?.mbps;
    goal(`${w} zarvik >= ${min}x Hyperscan's throughput`, `${goalRatio(v)} (matcher alone, no Node-API: ${goalRatio(nativeRatio)})`,
      v === undefined ? undefined : v >= min);
  }
  // The forms over bytes: no conversion, so at least the string form's speed.
  for (const w of ['W1', 'W2', 'W3']) {
    const r = results[w];
    if (!r || !r.zarvik || r.zarvik.error || !r['zarvik, Buffer'] || r['zarvik, Buffer'].error) continue;
    const v = r['zarvik, Buffer'].mbps / r.zarvik.mbps;
    goal(`${w} zarvik on a Buffer no slower than on a string`, `${goalRatio(v)} (streamed in 64 KiB chunks: ` +
      `${goalRatio(r['zarvik, stream']?.mbps / r.zarvik.mbps)})`, v >= 1);
  }
  if (results.W5 && results.W5['zarvik, Buffer'] && !results.W5['zarvik, Buffer'].error && results.W5.hyperscan) {
    const v = results.W5['zarvik, Buffer'].mbps / results.W5.hyperscan.mbps;
    goal('W5 zarvik on a Buffer >= 0.9x Hyperscan native', `${goalRatio(v)} (streamed: ` +
      `${goalRatio(results.W5['zarvik, stream']?.mbps / results.W5.hyperscan.mbps)})`, v >= 0.9);
  }
  if (results.W2) {
    const v = z('W2')?.mbps;
    goal('W2 zarvik >= 1,000 MB/s', `${fmt(v, 0)} MB/s (Node-API floor alone: ${fmt(results.W2.floor?.mbps, 0)} MB/s)`,
      v === undefined ? undefined : v >= 1000);
  }
  if (results.W4) {
    const v = z('W4')?.nsPerCall / results.W4.floor?.nsPerCall;
    const w4 = results.W4;
    goal('W4 zarvik <= 1.25x the Node-API floor per call',
      `${goalRatio(v)} (${fmt(z('W4')?.nsPerCall, 1)} vs ${fmt(w4.floor?.nsPerCall, 1)} ns/call; the search alone, native: ` +
      `${fmt(w4['zarvik (native)']?.nsPerCall, 1)} ns/call; record lookup in the floor: ` +
      `${fmt(w4.floor?.nsPerCall - w4['floor, no lookup']?.nsPerCall, 1)} ns/call)`,
      Number.isFinite(v) ? v <= 1.25 : undefined);
  }
  if (results.W6) {
    const small = results.W6[50000].zarvik;
    const large = results.W6[500000].zarvik;
    if (small && !small.error) goal('W6 build 50,000 patterns <= 0.25 s', `${fmt(small.buildMs / 1e3, 3)} s`, small.buildMs <= 250);
    if (large && !large.error) {
      goal('W6 build 500,000 patterns <= 3 s keeping <= 200 MiB',
        `${fmt(large.buildMs / 1e3, 3)} s, kept ${mib(large.keptKib)} MiB (peak ${mib(large.peakKib)} MiB)`,
        large.buildMs <= 3000 && large.keptKib <= 200 * 1024);
    }
  }
  if (results.D) {
    for (const d of DENSITIES) {
      const r = results.D[d];
      const find = r['zarvik findAll'];
      const bytesFind = r['zarvik findAll, Buffer'];
      const scan = r['zarvik scanner.write'];
      const re = r['regexp matchAll'];
      if (!find || find.error) continue;
      goal(`${d} findAll >= 1,000 MB/s`, `${fmt(find.mbps, 0)} MB/s on a string, ${fmt(bytesFind?.mbps, 0)} MB/s on a Buffer`,
        find.mbps >= 1000);
      if (re && !re.error) goal(`${d} findAll >= 5x RegExp matchAll`, goalRatio(find.mbps / re.mbps), find.mbps / re.mbps >= 5);
      if (scan && !scan.error && bytesFind && !bytesFind.error) {
        goal(`${d} scanner.write >= 0.8x findAll over the same bytes`, `${goalRatio(scan.mbps / bytesFind.mbps)} ` +
          `(against findAll on a string: ${goalRatio(scan.mbps / find.mbps)})`, scan.mbps / bytesFind.mbps >= 0.8);
      }
    }
  }
  if (results.C) {
    for (const name of CLEAN) {
      const now = results.C[name];
      const was = results.C[`${name} (base)`];
      if (!now || now.error || !was || was.error) continue;
      // Medians of fresh processes on a shared machine: a few percent is noise.
      goal(`C clean-text ${name.replace(/^zarvik(, )?/, '') || 'isMatch'} unchanged against the base build (>= 0.95x)`,
        goalRatio(now.mbps / was.mbps), now.mbps / was.mbps >= 0.95);
    }
  }
  for (const w of workloads) {
    const res = results[w];
    if (!res || w === 'D' || w === 'C') continue;
    if (w === 'W6') {
      for (const count of W6_SIZES) {
        const zr = res[count].zarvik;
        if (!zr || zr.error) continue;
        const best = bestPeer(res[count], 'buildMs', false);
        const timedOut = NPM_PEERS.filter((n) => res[count][n]?.timedOut);
        if (best) {
          goal(`W6 ${fmt(count)} zarvik builds >= 10x faster than the best npm peer`,
            `${goalRatio(best.value / zr.buildMs)} (${best.name})`, best.value / zr.buildMs >= 10);
        } else if (timedOut.length) {
          goal(`W6 ${fmt(count)} zarvik builds >= 10x faster than the best npm peer`,
            `> ${goalRatio(timeout * 1000 / zr.buildMs)} (every peer timed out after ${timeout} s)`, timeout * 1000 / zr.buildMs >= 10);
        }
      }
      continue;
    }
    const key = w === 'W4' ? 'nsPerCall' : 'mbps';
    const zr = res.zarvik;
    if (!zr || zr.error) continue;
    const best = bestPeer(res, key, key === 'mbps');
    if (!best) continue;
    const v = key === 'mbps' ? zr.mbps / best.value : best.value / zr.nsPerCall;
    const wrong = res[best.name].wrong || (res[best.name].answer !== undefined && key === 'mbps' && res[best.name].answer !== false);
    goal(`${w} zarvik >= 10x faster than the best npm peer`, `${goalRatio(v)} (${best.name}${wrong ? ', which answered wrong' : ''})`, v >= 10);
  }
  console.log('\n### Goals\n');
  for (const line of goals) console.log(line);
}

function uptime() {
  try {
    return execFileSync('uptime', { encoding: 'utf8' }).trim();
  } catch {
    return `load average ${os.loadavg().map((l) => l.toFixed(2)).join(', ')}`;
  }
}

ensureWorkloads();
const meta = JSON.parse(fs.readFileSync(path.join(dir, 'meta.json'), 'utf8'));
console.log(`Machine: ${machine()}; ${uptime()}`);
console.log(`zarvik addon: ${process.env.ZARVIK_ADDON || 'the package default (set ZARVIK_ADDON for another build)'}; workloads: ${dir}`);
console.log(`Fresh process per cell; zarvik, the floor and the native cells: median of ${runs} process(es) x ${reps} reps ` +
  `(W4: ${Math.min(reps, 5)} passes over the 1,000,000 calls). Peers: one process, at most ~${budget} s of scanning; ` +
  `a slower peer scans a prefix of the text (or of the calls) and its rate is extrapolated ("measured on"). ` +
  `Cells time out after ${timeout} s. Text passed as JavaScript strings (zarvik converts to UTF-8 on each call), ` +
  'except for "zarvik, Buffer" (isMatchBytes on the file\'s bytes), "zarvik, stream" (scanner.test over 64 KiB views of them) ' +
  'and "zarvik, stream matches" (scanner.write over the same views, every match reported); ' +
  'Hyperscan and "zarvik (native)" scan the same bytes already in UTF-8, with no JavaScript.');
for (const w of workloads) {
  if (w === 'W4') callsWorkload();
  else if (w === 'W6') buildWorkload();
  else if (w === 'D') denseWorkload();
  else if (w === 'C') cleanWorkload();
  else textWorkload(w, meta);
}
process.stderr.write('\n');
summarize();
console.log(`\n${uptime()}`);
