'use strict';
// Signature benchmark: every cell (algorithm x operation x size x form) runs
// each contestant in a fresh process and prints ops/s with the ratio to the
// native ceiling (the same OpenSSL calls in a loop on the same thread count).
//   node bench/js/sig.js [--alg Eddsa,...] [--op sign,verify] [--size 64,1048576] [--form raw,parts] [--seconds 1]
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

const contestants = [
  ['ceiling', 1], ['ceiling', nproc],
  ['zarvik', 1], ['zarvik', nproc],
  ['node-sync', 1],
  ['node-callback', nproc],
  ['node-workers', nproc],
  ['noble', 1],
];

console.log(`Machine: ${machine()}; ${seconds} s per cell; ops/s (ratio to the ceiling at the same thread count)\n`);
const rows = [];
for (const alg of algs) {
  for (const op of ops) {
    for (const size of sizes) {
      for (const form of forms) {
        const cellAlg = alg === 'Rsa4096' ? 'Rsa2048_8192' : alg;
        const results = {};
        for (const [name, threads] of contestants) {
          if (name === 'noble' && !['Eddsa', 'Mldsa44'].includes(alg)) continue;
          const env = name === 'node-callback' ? { UV_THREADPOOL_SIZE: String(threads) } : {};
          const keyAlias = path.join(path.dirname(keyFile), `${alg}.json`);
          fs.writeFileSync(keyAlias, JSON.stringify({ [cellAlg]: keys[alg] }));
          const r = cell(path.join(__dirname, 'sig_cell.js'), [name, op, cellAlg, size, form, threads, seconds, keyAlias], env);
          results[`${name}@${threads}`] = r.error ? `error: ${r.error}` : r.ops;
        }
        const ceiling1 = results['ceiling@1'];
        const ceilingN = results[`ceiling@${nproc}`];
        const fmt = (key, threads) => {
          const v = results[key];
          if (v === undefined) return '-';
          if (typeof v !== 'number') return v.slice(0, 40);
          const base = threads === 1 ? ceiling1 : ceilingN;
          return `${Math.round(v).toLocaleString('en')} (${(v / base).toFixed(2)}x)`;
        };
        rows.push([
          alg, op, size === 64 ? '64 B' : '1 MiB', form,
          fmt('ceiling@1', 1), fmt(`ceiling@${nproc}`, nproc),
          fmt('zarvik@1', 1), fmt(`zarvik@${nproc}`, nproc),
          fmt('node-sync@1', 1), fmt(`node-callback@${nproc}`, nproc), fmt(`node-workers@${nproc}`, nproc), fmt('noble@1', 1),
        ]);
        process.stderr.write('.');
      }
    }
  }
}
process.stderr.write('\n');
table(['alg', 'op', 'size', 'form', 'ceiling@1', `ceiling@${nproc}`, 'zarvik@1', `zarvik@${nproc}`,
  'node sync', `node cb@${nproc}`, `workers@${nproc}`, 'noble'], rows);
