'use strict';
// Signature benchmark: every cell (algorithm x operation x size x form) runs
// each contestant in a fresh process and prints ops/s with the ratio to the
// native ceiling (the same OpenSSL calls in a loop on the same thread count).
//   node bench/js/sig.js [--alg Eddsa,...] [--op sign,verify] [--size 64,1048576] [--form raw,parts]
//                        [--mode window,queued] [--seconds 1] [--baseline ADDON]
// --baseline names another build of the addon (say, of the previous commit):
// each zarvik cell is followed by the same cell on that build, and a table of
// the two rates closes the run.
// zarvik/cb is zarvik's rate over node:crypto's callback form (UV_THREADPOOL_SIZE
// = the thread count) at the same thread count, mode and depth.
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { cell, table, machine, option } = require('./common.js');

const args = process.argv.slice(2);
const nproc = os.availableParallelism();
const seconds = Number(option(args, 'seconds', '1'));
const algs = option(args, 'alg', 'Eddsa,Rsa2048_8192,Rsa4096,Mldsa44').split(',');
const ops = option(args, 'op', 'sign,verify').split(',');
const sizes = option(args, 'size', '64,1048576').split(',').map(Number);
const forms = option(args, 'form', 'raw,parts').split(',');
const modes = option(args, 'mode', 'window,queued').split(',');
const baselineAddon = option(args, 'baseline', null);
if (baselineAddon && !fs.existsSync(baselineAddon)) throw new Error(`--baseline ${baselineAddon}: no such file`);

// Rsa4096 is the Rsa2048_8192 algorithm with a 4096-bit key.
const KEYGEN = {
  Eddsa: ['ed25519', {}],
  Rsa2048_8192: ['rsa', { modulusLength: 2048 }],
  Rsa4096: ['rsa', { modulusLength: 4096 }],
  Mldsa44: ['ml-dsa-44', {}],
};
const keyFile = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'zarvik-sig-')), 'keys.json');
const keys = {};
for (const alg of algs) {
  const [type, opts] = KEYGEN[alg];
  const { privateKey, publicKey } = crypto.generateKeyPairSync(type, opts);
  const entry = {
    pkcs8: privateKey.export({ format: 'der', type: 'pkcs8' }).toString('hex'),
    spki: publicKey.export({ format: 'der', type: 'spki' }).toString('hex'),
  };
  keys[alg] = entry;
}
fs.writeFileSync(keyFile, JSON.stringify(keys));

// Contestants that do not depend on the mode, then those that run in both
// asynchronous modes with the same depth (window or batch size) at a given
// thread count, so node:crypto's callback form and zarvik queue alike.
const fixedContestants = [
  ['ceiling', 1], ['ceiling', nproc],
  ['node-sync', 1],
  ['node-workers', nproc],
  ['noble', 1],
];
const asyncContestants = [['zarvik', 1], ['zarvik', nproc], ['node-callback', nproc]];
const windowDepth = (threads) => Math.max(64, threads * 32);
// A batch is a quarter of what the ceiling does in the cell's time, so that
// even slow operations see several batches: between 256 and 10,000 jobs.
const batchDepth = (ceilingOps) => Math.min(10000, Math.max(256, Math.round((ceilingOps * seconds) / 4)));

console.log(`Machine: ${machine()}; load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}; ${seconds} s per cell; ` +
  'ops/s (ratio to the ceiling at the same thread count)');
console.log(`window: ${windowDepth(1)} calls in flight at 1 thread, ${windowDepth(nproc)} at ${nproc}, for every ` +
  'asynchronous contestant; queued: batches queued at once (size in the depth column)\n');
const rows = [];
const baseRows = [];
for (const alg of algs) {
  for (const op of ops) {
    for (const size of sizes) {
      for (const form of forms) {
        const cellAlg = alg === 'Rsa4096' ? 'Rsa2048_8192' : alg;
        const keyAlias = path.join(path.dirname(keyFile), `${alg}.json`);
        fs.writeFileSync(keyAlias, JSON.stringify({ [cellAlg]: keys[alg] }));
        const runCell = (name, threads, extra = [], env = {}) => {
          const r = cell(path.join(__dirname, 'sig_cell.js'), [name, op, cellAlg, size, form, threads, seconds, keyAlias, ...extra], env);
          return r.error ? `error: ${r.error}` : r.ops;
        };
        const fixed = {};
        for (const [name, threads] of fixedContestants) {
          if (name === 'noble' && !['Eddsa', 'Mldsa44'].includes(alg)) continue;
          fixed[`${name}@${threads}`] = runCell(name, threads);
        }
        const ceiling1 = fixed['ceiling@1'];
        const ceilingN = fixed[`ceiling@${nproc}`];
        const ops = (v) => (typeof v === 'number' ? Math.round(v).toLocaleString('en') : String(v).slice(0, 40));
        const vs = (v, base) => (typeof v === 'number' && typeof base === 'number' ? `${(v / base).toFixed(2)}x` : '-');
        const withCeiling = (v, threads) => (v === undefined ? '-' : typeof v === 'number'
          ? `${ops(v)} (${vs(v, threads === 1 ? ceiling1 : ceilingN)})` : ops(v));
        modes.forEach((mode, index) => {
          const depthFor = (threads) => (mode === 'queued' ? batchDepth(typeof ceilingN === 'number' ? ceilingN : 1000)
            : windowDepth(threads));
          const results = {};
          for (const [name, threads] of asyncContestants) {
            const env = name === 'node-callback' ? { UV_THREADPOOL_SIZE: String(threads) } : {};
            results[`${name}@${threads}`] = runCell(name, threads, [mode, depthFor(threads)], env);
            if (name === 'zarvik' && baselineAddon) {
              results[`base@${threads}`] = runCell(name, threads, [mode, depthFor(threads)],
                { ZARVIK_ADDON: path.resolve(baselineAddon) });
            }
          }
          if (baselineAddon) {
            baseRows.push([alg, op, size === 64 ? '64 B' : '1 MiB', form, mode,
              ops(results['zarvik@1']), ops(results['base@1']), vs(results['zarvik@1'], results['base@1']),
              ops(results[`zarvik@${nproc}`]), ops(results[`base@${nproc}`]),
              vs(results[`zarvik@${nproc}`], results[`base@${nproc}`])]);
          }
          const first = index === 0;
          rows.push([
            first ? alg : '', first ? op : '', first ? (size === 64 ? '64 B' : '1 MiB') : '', first ? form : '',
            mode, mode === 'queued' ? String(depthFor(nproc)) : `${depthFor(1)}/${depthFor(nproc)}`,
            first ? withCeiling(ceiling1, 1) : '', first ? withCeiling(ceilingN, nproc) : '',
            withCeiling(results['zarvik@1'], 1), withCeiling(results[`zarvik@${nproc}`], nproc),
            ops(results[`node-callback@${nproc}`]), vs(results[`zarvik@${nproc}`], results[`node-callback@${nproc}`]),
            first ? withCeiling(fixed['node-sync@1'], 1) : '', first ? withCeiling(fixed[`node-workers@${nproc}`], nproc) : '',
            first ? withCeiling(fixed['noble@1'], 1) : '',
          ]);
        });
        process.stderr.write('.');
      }
    }
  }
}
process.stderr.write('\n');
table(['alg', 'op', 'size', 'form', 'mode', 'depth', 'ceiling@1', `ceiling@${nproc}`, 'zarvik@1', `zarvik@${nproc}`,
  `node cb@${nproc}`, 'zarvik/cb', 'node sync', `workers@${nproc}`, 'noble'], rows);
if (baselineAddon) {
  console.log(`\nthis build against the baseline build ${baselineAddon}, ops/s (ratio this/baseline; no slower: at least 0.95x)\n`);
  table(['alg', 'op', 'size', 'form', 'mode', 'zarvik@1', 'base@1', 'ratio', `zarvik@${nproc}`, `base@${nproc}`, 'ratio'], baseRows);
}
