'use strict';
// Every example of the README and docs/, run as a reader runs it: each in a
// new folder with the files docs/examples/make-files.js makes, zarvik found
// through a node_modules link to this checkout (CI also runs them from a fresh
// clone and against the installed tarball).
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '../../..');

test('every documented example runs as the pages say', () => {
  const project = fs.mkdtempSync(path.join(os.tmpdir(), 'zarvik-docs-'));
  try {
    fs.mkdirSync(path.join(project, 'node_modules', '.bin'), { recursive: true });
    fs.symlinkSync(root, path.join(project, 'node_modules', 'zarvik'));
    fs.symlinkSync('../zarvik/bin/zarvik.js', path.join(project, 'node_modules', '.bin', 'zarvik'));
    const pages = ['README.md', ...fs.readdirSync(path.join(root, 'docs')).filter((f) => f.endsWith('.md')).map((f) => `docs/${f}`)];
    // A guard against a hang, not a measure: under qemu on two cores, beside
    // the other test files, the examples took over three minutes.
    const r = spawnSync(process.execPath, [path.join(root, 'scripts', 'readme-examples.js'), ...pages, project],
      { cwd: root, encoding: 'utf8', timeout: 540_000 });
    assert.equal(r.status, 0, r.stdout + r.stderr);
    // Each page with code has its examples run: none is silently skipped.
    for (const page of ['README.md', 'docs/zip.md', 'docs/matching.md', 'docs/stream.md', 'docs/signatures.md', 'docs/promises.md', 'docs/cli.md']) {
      assert.match(r.stdout, new RegExp(`^${page.replace('.', '\\.')} example 1: ok`, 'm'), page);
    }
  } finally {
    fs.rmSync(project, { recursive: true, force: true });
  }
});
