'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { addonCandidates, findAddon, unsupportedHostMessage } = require('./addon-name.js');

const unsupported = unsupportedHostMessage();
if (unsupported) throw new Error(unsupported);

// ZARVIK_ADDON names another build of the addon (the sanitizer run uses it).
const root = path.join(__dirname, '..');
const file = process.env.ZARVIK_ADDON || findAddon(root, fs.existsSync);
if (!file) {
  throw new Error(`zarvik: no addon for ${process.platform}-${process.arch} (looked for ${addonCandidates(root).join(', ')}); ` +
    'run `npm rebuild zarvik` to build it from source (needs CMake, a C++20 compiler and the zlib, bzip2, ' +
    'xz and zstd development packages).');
}
const addon = require(file);
// Additions defined in JavaScript (non-enumerable, beside the native members).
require('./key-object.js').install(addon);
require('./aho-corasick.js').install(addon);
module.exports = addon;
