'use strict';
// One cell of the Aho–Corasick suite, in a fresh process:
//   node --expose-gc aho_cell.js CONTESTANT WORKLOAD DIR BUDGET_S REPS [COUNT]
// Reads the workload files written by aho_native, builds the contestant,
// times it and prints one JSON line. A contestant too slow to scan the whole
// input REPS times within BUDGET_S seconds scans a prefix instead (the
// figures are extrapolated from it and the line says how much it scanned).
const fs = require('node:fs');
const path = require('node:path');
const { contestant, finder } = require('./aho_contestants.js');

const [name, workload, dir, budgetArg, repsArg, countArg] = process.argv.slice(2);
const budget = Number(budgetArg);
const maxReps = Number(repsArg);
const now = () => Number(process.hrtime.bigint()) / 1e9;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

function readPatterns(file) {
  return fs.readFileSync(path.join(dir, file), 'utf8').split('\n');
}

function gc() {
  if (global.gc) {
    global.gc();
    global.gc();
  }
}

function statusKib(field) {
  const line = fs.readFileSync('/proc/self/status', 'utf8').split('\n').find((l) => l.startsWith(field));
  return line ? Number(line.slice(field.length).trim().split(/\s+/)[0]) : -1;
}

function build(patterns) {
  const t0 = now();
  const isMatch = contestant(name, patterns);
  return { isMatch, buildMs: (now() - t0) * 1e3 };
}

// How many reps fit the budget, and over how much of the input: the whole
// input when at least 3 reps fit (up to maxReps), else a prefix sized so that
// 3 reps fit.
function plan(probeSeconds, probeUnits, totalUnits, minUnits) {
  const fullSeconds = (probeSeconds / probeUnits) * totalUnits;
  if (fullSeconds * 3 <= budget || probeUnits >= totalUnits) {
    return { units: totalUnits, reps: Math.max(1, Math.min(maxReps, Math.floor(budget / Math.max(fullSeconds, 1e-9)))) };
  }
  const units = Math.max(minUnits, Math.floor((budget / 3 / fullSeconds) * totalUnits));
  return { units: Math.min(units, totalUnits), reps: 3 };
}

function textCell(patterns, file) {
  const { isMatch, buildMs } = build(patterns);
  // Bytes contestants get the file's bytes as they are, the others a string.
  const text = fs.readFileSync(path.join(dir, file), isMatch.takesBytes ? undefined : 'utf8');
  const cut = (n) => (isMatch.takesBytes ? text.subarray(0, n) : text.slice(0, n));
  // Probe on the first MiB of characters: it warms the code up and sizes the run.
  const probe = cut(1 << 20);
  let t0 = now();
  const probeAnswer = isMatch(probe);
  const probeSeconds = now() - t0;
  const { units, reps } = plan(probeSeconds, probe.length, text.length, 1 << 20);
  const subject = units >= text.length ? text : cut(units);
  const bytes = isMatch.takesBytes ? subject.length : Buffer.byteLength(subject, 'utf8');
  const times = [];
  let answer = probeAnswer;
  for (let i = 0; i < reps; ++i) {
    t0 = now();
    const found = isMatch(subject);
    times.push(now() - t0);
    answer = answer || found;
  }
  return {
    mbps: bytes / median(times) / 1e6, bytes, totalBytes: isMatch.takesBytes ? text.length : Buffer.byteLength(text, 'utf8'), reps, answer,
    buildMs, sliced: subject !== text,
  };
}

function callsCell(patterns) {
  const blob = fs.readFileSync(path.join(dir, 'w4.texts'));
  const lens = fs.readFileSync(path.join(dir, 'w4.lens'));
  const meta = JSON.parse(fs.readFileSync(path.join(dir, 'meta.json'), 'utf8')).W4;
  const { isMatch, buildMs } = build(patterns);
  const texts = new Array(lens.length);
  for (let i = 0, at = 0; i < lens.length; at += lens[i], ++i) {
    texts[i] = isMatch.takesBytes ? blob.subarray(at, at + lens[i]) : blob.toString('utf8', at, at + lens[i]);
  }
  const expected = (i) => i % meta.every === meta.at;
  const pass = (n) => {
    let wrong = 0;
    let matches = 0;
    const t0 = now();
    for (let i = 0; i < n; ++i) {
      const found = isMatch(texts[i]);
      if (found) ++matches;
      if (found !== expected(i)) ++wrong;
    }
    return { seconds: now() - t0, wrong, matches };
  };
  const probeCalls = 10000;
  const probe = pass(probeCalls);
  const { units, reps } = plan(probe.seconds, probeCalls, texts.length, probeCalls);
  const runs = [];
  for (let i = 0; i < reps; ++i) runs.push(pass(units));
  const wrong = Math.max(probe.wrong, ...runs.map((r) => r.wrong));
  return {
    nsPerCall: (median(runs.map((r) => r.seconds)) / units) * 1e9, calls: units, totalCalls: texts.length, reps,
    wrong, matches: runs[0].matches, buildMs, sliced: units < texts.length,
  };
}

function buildCell(count) {
  const patterns = readPatterns('w6.patterns').slice(0, count);
  gc();
  const rssBefore = process.memoryUsage.rss();
  // Resets VmHWM to the current RSS, so the peak below is this build's.
  let peakReset = true;
  try {
    fs.writeFileSync('/proc/self/clear_refs', '5');
  } catch {
    peakReset = false;
  }
  const hwmBefore = statusKib('VmHWM:');
  const { isMatch, buildMs } = build(patterns);
  const hwm = statusKib('VmHWM:');
  const answer = isMatch(patterns[0]);
  gc();
  const rssAfter = process.memoryUsage.rss();
  return {
    buildMs, peakKib: peakReset ? hwm - rssBefore / 1024 : hwm - hwmBefore, keptKib: (rssAfter - rssBefore) / 1024,
    answer, peakReset,
  };
}

// Every match of a text with frequent ones: the whole text each rep, as many
// reps as fit the budget (at least one).
function denseCell(file) {
  const patterns = readPatterns('dense.patterns');
  const t0 = now();
  const find = finder(name, patterns);
  const buildMs = (now() - t0) * 1e3;
  const text = fs.readFileSync(path.join(dir, file), find.takesBytes ? undefined : 'utf8');
  const bytes = find.takesBytes ? text.length : Buffer.byteLength(text, 'utf8');
  let t = now();
  const answer = find(text);
  const first = now() - t;
  const reps = Math.max(1, Math.min(maxReps, Math.floor(budget / Math.max(first, 1e-9))));
  const times = [first];
  for (let i = 1; i < reps; ++i) {
    t = now();
    const again = find(text);
    times.push(now() - t);
    if (again.count !== answer.count || again.checksum !== answer.checksum) throw new Error('answers differ between reps');
  }
  return { mbps: bytes / median(times) / 1e6, bytes, reps, answer, buildMs };
}

const result = (() => {
  switch (workload) {
    case 'W1': return textCell(readPatterns('w1.patterns'), 'text.txt');
    case 'W2': return textCell(readPatterns('w2.patterns'), 'text.txt');
    case 'W3': return textCell(readPatterns('w3.patterns'), 'text.txt');
    case 'W5': return textCell(readPatterns('w5.patterns'), 'mixed.txt');
    case 'W4': return callsCell(readPatterns('w4.patterns'));
    case 'W6': return buildCell(Number(countArg));
    case 'D50': case 'D500': case 'D5000': return denseCell(`d${workload.slice(1)}.txt`);
    case 'C': return textCell(readPatterns('w1.patterns'), 'text.txt');
    default: throw new Error(`unknown workload ${workload}`);
  }
})();
console.log(JSON.stringify(result));
