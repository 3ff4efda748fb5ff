'use strict';
// Loading zarvik: on a Node without Node-API 10 it throws an Error naming the
// version needed, before the addon is touched (loading it would crash); and
// where the addon is looked for.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '../../..');
const expected = /^Error: zarvik needs Node\.js >= 22\.14 \(Node-API 10\); this is Node\.js v\d+\.\d+\.\d+ \(Node-API \d+\)\.$/m;

function load(node, preamble, how) {
  const code = how === 'import' ? `${preamble} import(${JSON.stringify(path.join(root, 'lib', 'index.mjs'))}).catch((e) => { console.error(String(e)); process.exit(3); });`
    : `${preamble} try { require(${JSON.stringify(root)}); } catch (e) { console.error(String(e)); process.exit(3); }`;
  return spawnSync(node, ['-e', code], { encoding: 'utf8' });
}

for (const how of ['require', 'import']) {
  test(`${how} on a host reporting Node-API 9 throws the version needed`, () => {
    const r = load(process.execPath, "Object.defineProperty(process, 'versions', { value: { ...process.versions, napi: '9' } });", how);
    assert.equal(r.status, 3, r.stderr);
    assert.match(r.stderr, expected);
  });
}

// A real older Node: ZARVIK_OLD_NODE, or any `node` on PATH that is one (the
// setup puts a newer Node first, so a system Node 20 stays reachable here).
const onPath = (process.env.PATH || '').split(path.delimiter).filter(Boolean).map((dir) => path.join(dir, 'node'));
const oldNode = [process.env.ZARVIK_OLD_NODE, ...onPath].find((node) => {
  if (!node || !fs.existsSync(node)) return false;
  const r = spawnSync(node, ['-p', 'process.versions.napi'], { encoding: 'utf8' });
  return r.status === 0 && Number(r.stdout) < 10;
});
test('require on an older Node (Node-API < 10) throws, never crashes', { skip: oldNode ? false : 'no Node older than 22.14 here' }, () => {
  const r = load(oldNode, '', 'require');
  assert.equal(r.signal, null);
  assert.equal(r.status, 3, r.stderr);
  assert.match(r.stderr, expected);
});

// Where lib/index.js finds the addon: the package root (a source build), else
// prebuilds/ (what an install with --ignore-scripts leaves); with neither it
// says how to get one.
test('the addon is found in prebuilds/ when the root has none, and its absence is named', (t) => {
  const { addonFileName } = require('../../../lib/addon-name.js');
  const built = process.env.ZARVIK_ADDON || path.join(root, addonFileName());
  const copy = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'zarvik-lookup-'));
  t.after(() => fs.rmSync(copy, { recursive: true, force: true }));
  fs.copyFileSync(path.join(root, 'package.json'), path.join(copy, 'package.json'));
  fs.cpSync(path.join(root, 'lib'), path.join(copy, 'lib'), { recursive: true });
  const env = { ...process.env };
  delete env.ZARVIK_ADDON;
  const probe = `const z = require(${JSON.stringify(copy)}); console.log(Object.keys(z).join(','));`;

  const none = spawnSync(process.execPath, ['-e', probe], { encoding: 'utf8', env });
  assert.notEqual(none.status, 0);
  assert.match(none.stderr, /zarvik: no addon for \S+ \(looked for .+\); run `npm rebuild zarvik` to build it from source/);

  fs.mkdirSync(path.join(copy, 'prebuilds'));
  fs.copyFileSync(built, path.join(copy, 'prebuilds', addonFileName()));
  const found = spawnSync(process.execPath, ['-e', probe], { encoding: 'utf8', env });
  assert.equal(found.status, 0, found.stderr);
  assert.equal(found.stdout.trim(), 'SignatureAlgorithmIdentifier,init,ZipReader,AhoCorasick,Signer,Verifier');
});
