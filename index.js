'use strict';
const path = require('node:path');
const { addonFileName } = require('./lib/addon-name.js');

// ZARVIK_ADDON names another build of the addon (the sanitizer run uses it).
const file = process.env.ZARVIK_ADDON || path.join(__dirname, addonFileName());
let addon;
try {
  addon = require(file);
} catch (error) {
  const [major, minor] = process.versions.node.split('.').map(Number);
  if (major < 22 || (major === 22 && minor < 14)) {
    throw new Error(`zarvik needs Node.js >= 22.14 (Node-API 10); this is Node.js ${process.version}.`, { cause: error });
  }
  throw error;
}
// Additions defined in JavaScript (non-enumerable, beside the native members).
require('./lib/key-object.js').install(addon);
module.exports = addon;
