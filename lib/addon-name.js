'use strict';
// The addon's file name: zarvik.<platform>-<arch>[-gnu|-musl].node, the
// convention the prebuilt-addon ecosystem uses ("zarvik.darwin-arm64.node").
function addonFileName() {
  let triple = `${process.platform}-${process.arch}`;
  if (process.platform === 'linux') {
    const report = process.report?.getReport?.();
    const glibc = report?.header?.glibcVersionRuntime;
    triple += glibc ? '-gnu' : '-musl';
  }
  return `zarvik.${triple}.node`;
}

// The addon is built against Node-API 10 (Node.js 22.14 and later).
const NAPI_VERSION = 10;

// Why this Node cannot load the addon, or null when it can. An addon asking
// for a newer Node-API than the host has may crash the process on load, so
// this is decided before anything is loaded.
function unsupportedHostMessage() {
  const napi = Number(process.versions.napi);
  if (napi >= NAPI_VERSION) return null;
  return `zarvik needs Node.js >= 22.14 (Node-API ${NAPI_VERSION}); this is Node.js ${process.version}` +
    ` (Node-API ${process.versions.napi ?? 'unknown'}).`;
}

// Where the addon is looked for, in order: the one built from source in the
// package root, then the prebuilt one the package ships; null when neither
// exists. On Linux the C library decides the name, and asking Node's report
// for it costs about 2 ms at every start: it is asked only when files for
// both C libraries lie there.
function findAddon(root, exists) {
  const path = require('node:path');
  const places = (name) => [path.join(root, name), path.join(root, 'prebuilds', name)];
  if (process.platform === 'linux') {
    const base = `zarvik.${process.platform}-${process.arch}`;
    const gnu = places(`${base}-gnu.node`).filter(exists);
    const musl = places(`${base}-musl.node`).filter(exists);
    if (gnu.length === 0 || musl.length === 0) return gnu[0] ?? musl[0] ?? null;
  }
  return places(addonFileName()).find(exists) ?? null;
}

function addonCandidates(root) {
  const path = require('node:path');
  const name = addonFileName();
  return [path.join(root, name), path.join(root, 'prebuilds', name)];
}

module.exports = { addonFileName, addonCandidates, findAddon, unsupportedHostMessage, NAPI_VERSION };
