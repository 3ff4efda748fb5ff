#!/usr/bin/env node
'use strict';
// The package's install hook. An installed package carries prebuilt addons
// for linux-x64-gnu and linux-arm64-gnu (static compression libraries, no test
// hooks). One is used when it is for this platform, architecture and libc (its
// name says so) and loads here; Node-API 10 is the same ABI on every Node line
// that has it. Anything else builds from source with scripts/build.js, which
// names what a source build is missing: a checkout with its tests (the tests
// need the test hooks), ZARVIK_BUILD_FROM_SOURCE=1, a cross target
// (ZARVIK_TARGET), no prebuilt addon for this host, or one that does not load.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const { addonFileName, unsupportedHostMessage } = require('../lib/addon-name.js');

function prebuiltLoads() {
  if (unsupportedHostMessage()) return false;
  const withTests = fs.existsSync(path.join(root, 'test', 'native')) && process.env.ZARVIK_TESTS !== '0';
  const hostName = addonFileName().replace(/^zarvik\.|\.node$/g, '');
  const cross = Boolean(process.env.ZARVIK_TARGET) && process.env.ZARVIK_TARGET !== hostName;
  const prebuilt = path.join(root, 'prebuilds', addonFileName());
  if (cross || withTests || process.env.ZARVIK_BUILD_FROM_SOURCE === '1' || !fs.existsSync(prebuilt)) return false;
  const probe = spawnSync(process.execPath, ['-e', 'require(process.argv[1])', prebuilt], { encoding: 'utf8' });
  if (probe.status === 0) return true;
  console.error(`zarvik: the prebuilt addon does not load here, building from source:\n${probe.stderr.trim()}`);
  return false;
}

if (prebuiltLoads()) {
  console.log(`zarvik: using the prebuilt addon prebuilds/${addonFileName()}`);
} else {
  require('./build.js');
}
