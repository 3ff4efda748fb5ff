#!/usr/bin/env node
'use strict';
// npm run bench -- [aho|zip|sig|zip-stream ...] [suite options]
// Installs the pinned peers (bench/package.json) and builds the native
// controls on first use, then runs each named suite (all when none is named).
// Every contestant runs in a fresh process; suites print ratios measured in
// the same run, since absolute times on shared machines are noise.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const SUITES = ['aho', 'zip', 'sig', 'zip-stream'];
const args = process.argv.slice(2);
const named = args.filter((a) => SUITES.includes(a));
const options = args.filter((a) => !SUITES.includes(a));

function run(cmd, argv, opts = {}) {
  const r = spawnSync(cmd, argv, { stdio: 'inherit', ...opts });
  if (r.status !== 0) throw new Error(`${cmd} ${argv.join(' ')} failed`);
}

function preparePeers() {
  if (fs.existsSync(path.join(__dirname, 'node_modules', '.package-lock.json'))) return;
  run('npm', ['install', '--prefix', __dirname, '--no-audit', '--no-fund', '--loglevel=error']);
}

// The native programs each suite needs.
const TARGETS = { aho: ['hyperscan_bench', 'ac_native_bench', 'aho_native', 'zarvik_ac_floor'], zip: ['zip_decode_baseline', 'zip_open_bench'], sig: ['zarvik_sig_ceiling'], 'zip-stream': [] };

function buildNativeControls(suites) {
  const buildDir = path.join(root, 'build-bench');
  const include = path.join(path.dirname(path.dirname(process.execPath)), 'include', 'node');
  run('cmake', ['-S', root, '-B', buildDir, '-DZARVIK_BENCH=ON', '-DZARVIK_TESTS=OFF', `-DNODE_INCLUDE_DIR=${include}`,
    '-DCMAKE_BUILD_TYPE=Release'], { stdio: ['ignore', 'ignore', 'inherit'] });
  // Hyperscan's control exists only where libhyperscan is installed; the
  // suites then print its cells as missing.
  const known = spawnSync('cmake', ['--build', buildDir, '--target', 'help'], { encoding: 'utf8' }).stdout || '';
  const targets = suites.flatMap((suite) => TARGETS[suite])
    .filter((target) => target !== 'hyperscan_bench' || known.includes('hyperscan_bench'));
  if (targets.length > 0) {
    run('cmake', ['--build', buildDir, '--parallel', String(os.availableParallelism()), '--target', ...targets],
      { stdio: ['ignore', 'ignore', 'inherit'] });
  }
  return buildDir;
}

const suites = named.length ? named : SUITES;
preparePeers();
const buildDir = buildNativeControls(suites);
for (const suite of suites) {
  console.log(`\n## ${suite}\n`);
  run(process.execPath, [path.join(__dirname, 'js', `${suite}.js`), ...options], {
    env: { ...process.env, ZARVIK_BENCH_BUILD: buildDir },
  });
}
