#!/usr/bin/env node
'use strict';
// Runs the native unit tests (GoogleTest through CTest) and the JavaScript
// tests (node's test runner). Fails if either fails.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const buildDir = process.env.ZARVIK_BUILD_DIR || path.join(root, 'build');
let failed = false;

// Tools the tests make archives with or compare against. A test must never
// pass by skipping, so a missing one stops the run here, named.
const TOOLS = {
  '7zz': '7zip', zip: 'zip', unzip: 'unzip', zstd: 'zstd', xz: 'xz-utils', bzip2: 'bzip2', openssl: 'openssl', python3: 'python3',
};
const absent = Object.keys(TOOLS).filter((tool) => spawnSync('sh', ['-c', `command -v ${tool}`], { stdio: 'ignore' }).status !== 0);
if (absent.length > 0) {
  console.error(`zarvik: the tests need ${absent.join(', ')}; on Debian or Ubuntu: ` +
    `apt-get install ${absent.map((tool) => TOOLS[tool]).join(' ')} (scripts/setup.sh installs them)`);
  process.exit(1);
}

if (process.env.ZARVIK_SKIP_NATIVE === '1') {
  // The caller ran the native tests itself (the sanitizer run does).
} else if (fs.existsSync(path.join(buildDir, 'CTestTestfile.cmake'))) {
  const r = spawnSync('ctest', ['--test-dir', buildDir, '--output-on-failure', '-j', '4'], { stdio: 'inherit' });
  if (r.status !== 0) failed = true;
} else {
  console.error(`zarvik: no native tests built in ${buildDir} (run npm install first)`);
  failed = true;
}

function findTests(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return findTests(full);
    return entry.name.endsWith('.test.js') || entry.name.endsWith('.test.mjs') ? [full] : [];
  });
}

// The type declarations are checked by compiling a typed example, when the
// TypeScript compiler (a development dependency) is installed.
const tsc = path.join(root, 'node_modules', 'typescript', 'bin', 'tsc');
if (fs.existsSync(tsc)) {
  const t = spawnSync(process.execPath, [tsc, '-p', path.join(root, 'test', 'types')], { stdio: 'inherit' });
  if (t.status !== 0) failed = true;
  else console.log('types: tsc --strict passed on test/types/example.ts');
}

const files = findTests(path.join(root, 'test', 'js')).sort();
// A test that hangs fails after ten minutes, instead of holding the run
// until CI gives up on it; the slowest one takes about a minute under qemu.
const r = spawnSync(process.execPath, ['--expose-gc', '--test', '--test-concurrency=4', '--test-timeout=600000', ...files],
  { stdio: 'inherit', cwd: root });
if (r.status !== 0) failed = true;
process.exit(failed ? 1 : 0);
