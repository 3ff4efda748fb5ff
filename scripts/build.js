#!/usr/bin/env node
'use strict';
// Configures and builds the addon with CMake against the headers of the Node
// that runs this script, so nothing is downloaded at build time.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const MIN = [22, 14, 0];
const have = process.versions.node.split('.').map(Number);
const older = have[0] !== MIN[0] ? have[0] < MIN[0] : have[1] !== MIN[1] ? have[1] < MIN[1] : have[2] < MIN[2];
if (older) {
  console.error(`zarvik needs Node.js >= ${MIN.join('.')} (Node-API 10); this is Node.js ${process.version}.`);
  process.exit(1);
}

const root = path.resolve(__dirname, '..');
const { addonFileName } = require('../lib/addon-name.js');
const prefix = path.dirname(path.dirname(process.execPath));
const nodeInclude = process.env.ZARVIK_NODE_INCLUDE || path.join(prefix, 'include', 'node');
if (!fs.existsSync(path.join(nodeInclude, 'node_api.h'))) {
  console.error(`zarvik: Node.js headers not found at ${nodeInclude} (expected node_api.h there).\n` +
    'Install a Node.js build that ships its headers, or set ZARVIK_NODE_INCLUDE.');
  process.exit(1);
}

const buildDir = process.env.ZARVIK_BUILD_DIR || path.join(root, 'build');
const withTests = fs.existsSync(path.join(root, 'test', 'native')) && process.env.ZARVIK_TESTS !== '0';
const args = [
  '-S', root, '-B', buildDir,
  `-DNODE_INCLUDE_DIR=${nodeInclude}`,
  `-DZARVIK_ADDON_NAME=${addonFileName().replace(/\.node$/, '')}`,
  `-DZARVIK_TESTS=${withTests ? 'ON' : 'OFF'}`,
  // A checkout with its tests gets the leak-test counters; an installed package never does.
  `-DZARVIK_TEST_HOOKS=${withTests ? 'ON' : 'OFF'}`,
  `-DCMAKE_BUILD_TYPE=${process.env.ZARVIK_BUILD_TYPE || 'Release'}`,
];
if (process.env.ZARVIK_SANITIZE === '1') args.push('-DZARVIK_SANITIZE=ON');

function run(cmd, argv) {
  const r = spawnSync(cmd, argv, { stdio: 'inherit' });
  if (r.error) {
    console.error(`zarvik: could not run ${cmd}: ${r.error.message}`);
    process.exit(1);
  }
  if (r.status !== 0) process.exit(r.status ?? 1);
}

run('cmake', args);
run('cmake', ['--build', buildDir, '--parallel', String(Math.max(1, os.availableParallelism()))]);
// The sanitizer run keeps its addon in its own build folder.
if (process.env.ZARVIK_NO_COPY !== '1') {
  fs.copyFileSync(path.join(buildDir, addonFileName()), path.join(root, addonFileName()));
}
