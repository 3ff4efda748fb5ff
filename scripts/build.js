#!/usr/bin/env node
'use strict';
// The developer build (npm run build; the install hook, scripts/install.js,
// falls back to it): configures and builds the addon with CMake against the
// headers of the Node that runs this script, so nothing is downloaded at
// build time. The same settings are the presets dev, asan and arm64 of
// CMakePresets.json; docs/development.md lists the variables read here.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const { addonFileName: hostAddonFileName, unsupportedHostMessage } = require('../lib/addon-name.js');
const unsupported = unsupportedHostMessage();
if (unsupported) {
  console.error(unsupported);
  process.exit(1);
}

// ZARVIK_TARGET=linux-arm64-gnu cross-compiles on an x64 machine (Debian's
// cross compiler and the arm64 -dev packages through multiarch) against the
// headers of an arm64 Node: the OpenSSL headers Node ships are specific to
// its architecture. That Node's prefix is ZARVIK_TARGET_NODE, or the one
// scripts/fetch-node.sh keeps for the running Node's major line. The addon and
// its native tests go to build-arm64/, the addon also to the root, where
// lib/index.js picks the file named for process.arch.
const CROSS_TARGETS = {
  'linux-arm64-gnu': {
    toolchain: path.join(root, 'cmake', 'toolchains', 'aarch64-linux-gnu.cmake'),
    compiler: 'aarch64-linux-gnu-g++', arch: 'arm64', packages: 'g++-aarch64-linux-gnu qemu-user',
  },
};
const targetName = process.env.ZARVIK_TARGET || '';
const hostName = hostAddonFileName().replace(/^zarvik\.|\.node$/g, '');
const cross = targetName && targetName !== hostName ? CROSS_TARGETS[targetName] : undefined;
if (targetName && targetName !== hostName && !cross) {
  console.error(`zarvik: cannot build for ${targetName} here; targets: ${[hostName, ...Object.keys(CROSS_TARGETS)].join(', ')}`);
  process.exit(1);
}
const addonFileName = () => (cross ? `zarvik.${targetName}.node` : hostAddonFileName());

// A checkout with its tests builds them and the test hooks; an installed
// package (scripts/install.js found no prebuilt addon that loads) builds the
// addon alone.
const withTests = fs.existsSync(path.join(root, 'test', 'native')) && process.env.ZARVIK_TESTS !== '0';

// What a source build needs, named before CMake runs (CMake itself names a
// missing library and its package).
function found(cmd, argv = ['--version']) {
  return spawnSync(cmd, argv, { stdio: 'ignore' }).status === 0;
}
const missing = [];
if (!found('cmake')) missing.push('CMake >= 3.22 (Debian/Ubuntu: cmake)');
if (cross) {
  if (!found(cross.compiler)) missing.push(`${cross.compiler} (Debian: ${cross.packages}, after dpkg --add-architecture ${cross.arch})`);
} else {
  const cxx = process.env.CXX || ['c++', 'g++', 'clang++'].find((c) => found(c));
  if (!cxx || !found(cxx)) missing.push('a C++20 compiler such as g++ 12 (Debian/Ubuntu: g++)');
}
if (!found('make') && !found('ninja')) missing.push('make (Debian/Ubuntu: make)');
if (missing.length > 0) {
  const why = withTests ? 'a checkout builds the addon from source' : `no usable prebuilt addon (${addonFileName()}) here`;
  console.error(`zarvik: ${why}, and that needs, missing on this machine:\n  ${missing.join('\n  ')}\n` +
    `besides the libraries ${['zlib1g-dev', 'libbz2-dev', 'liblzma-dev', 'libzstd-dev'].map((p) => (cross ? `${p}:${cross.arch}` : p)).join(' ')} ` +
    (cross ? '(ISA-L: ZARVIK_CMAKE_PREFIX_PATH to a static build, as scripts/test-arm64.sh does).'
      : '(optional: libisal-dev, about twice as fast on Deflate entries).'));
  process.exit(1);
}

function targetNodePrefix() {
  if (process.env.ZARVIK_TARGET_NODE) return process.env.ZARVIK_TARGET_NODE;
  const major = process.versions.node.split('.')[0];
  const r = spawnSync('bash', [path.join(root, 'scripts', 'fetch-node.sh'), major, cross.arch], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
  if (r.status !== 0) {
    console.error(`zarvik: could not fetch the ${cross.arch} Node ${major} (set ZARVIK_TARGET_NODE to its prefix)`);
    process.exit(1);
  }
  // fetch-node.sh prints <prefix>/emulated, the folder of its launcher.
  return path.dirname(r.stdout.trim());
}
const prefix = cross ? targetNodePrefix() : path.dirname(path.dirname(process.execPath));
const nodeInclude = process.env.ZARVIK_NODE_INCLUDE || path.join(prefix, 'include', 'node');
if (!fs.existsSync(path.join(nodeInclude, 'node_api.h'))) {
  console.error(`zarvik: Node.js headers not found at ${nodeInclude} (expected node_api.h there).\n` +
    'Install a Node.js build that ships its headers, or set ZARVIK_NODE_INCLUDE.');
  process.exit(1);
}

const buildDir = process.env.ZARVIK_BUILD_DIR || path.join(root, cross ? `build-${cross.arch}` : 'build');
const args = [
  '-S', root, '-B', buildDir,
  `-DNODE_INCLUDE_DIR=${nodeInclude}`,
  `-DZARVIK_ADDON_NAME=${addonFileName().replace(/\.node$/, '')}`,
  `-DZARVIK_TESTS=${withTests ? 'ON' : 'OFF'}`,
  // A checkout with its tests gets the leak-test counters; an installed package never does.
  `-DZARVIK_TEST_HOOKS=${withTests ? 'ON' : 'OFF'}`,
  // A checkout is held to a warning-free build; an installed package is not, so
  // that a newer compiler's new warning can never break an install.
  `-DZARVIK_WERROR=${withTests ? 'ON' : 'OFF'}`,
  `-DCMAKE_BUILD_TYPE=${process.env.ZARVIK_BUILD_TYPE || 'Release'}`,
];
if (process.env.ZARVIK_SANITIZE === '1') args.push('-DZARVIK_SANITIZE=ON');
if (cross) args.push(`-DCMAKE_TOOLCHAIN_FILE=${cross.toolchain}`);
// Folders searched first for the libraries (the arm64 test build's static ones).
if (process.env.ZARVIK_CMAKE_PREFIX_PATH) args.push(`-DCMAKE_PREFIX_PATH=${process.env.ZARVIK_CMAKE_PREFIX_PATH}`);

function run(cmd, argv) {
  const r = spawnSync(cmd, argv, { stdio: 'inherit' });
  if (r.error) {
    console.error(`zarvik: could not run ${cmd}: ${r.error.message}`);
    process.exit(1);
  }
  if (r.status !== 0) process.exit(r.status ?? 1);
}

run('cmake', args);
// ZARVIK_JOBS caps the parallel compile jobs (a shared machine).
run('cmake', ['--build', buildDir, '--parallel', process.env.ZARVIK_JOBS || String(Math.max(1, os.availableParallelism()))]);
// The sanitizer run keeps its addon in its own build folder.
if (process.env.ZARVIK_NO_COPY !== '1') {
  fs.copyFileSync(path.join(buildDir, addonFileName()), path.join(root, addonFileName()));
}
