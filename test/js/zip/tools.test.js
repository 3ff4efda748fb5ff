'use strict';
// Archives written by real tools extract to exactly the tree they were made
// from: the same bytes, the same modes for Unix-made entries, the same links.
// Info-ZIP's unzip serves as the control where it knows the method.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { ZipReader } = require('zarvik');

const scratch = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'zarvik-tools-')));
test.after(() => fs.rmSync(scratch, { recursive: true, force: true }));
const source = path.join(scratch, 'source');

function run(cmd, args, opts = {}) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', ...opts });
  assert.equal(r.status, 0, `${cmd} ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

// A tree with text, binary, empty, large and incompressible files, several
// modes, nested directories and a relative symbolic link.
function makeSource() {
  const random = (seed, n) => {
    const out = Buffer.alloc(n);
    let x = seed;
    for (let i = 0; i < n; i++) { x = (x * 1103515245 + 12345) >>> 0; out[i] = x >>> 24; }
    return out;
  };
  const files = {
    'readme.txt': ['Hello, zip!\n'.repeat(50), 0o644],
    'bin/tool.sh': ['#!/bin/sh\necho hi\n', 0o755],
    'secret/key': ['private\n', 0o600],
    'empty': ['', 0o644],
    'data/random.bin': [random(7, 300_000), 0o644],
    'data/words.txt': [Array.from({ length: 40_000 }, (_, i) => `line ${i} ${i % 97}`).join('\n'), 0o640],
    'deep/a/b/c/d/e.txt': ['deep\n', 0o444],
    'unicode/\u00fcber-\u65e5\u672c.txt': ['unicode name\n', 0o644],
  };
  for (const [name, [content, mode]] of Object.entries(files)) {
    const full = path.join(source, name);
    fs.mkdirSync(path.dirname(full), { recursive: true });
    fs.writeFileSync(full, content);
    fs.chmodSync(full, mode);
  }
  fs.symlinkSync('../readme.txt', path.join(source, 'bin/readme-link'));
}

// Files and links below `root`: content digest and permission bits, or target.
function tree(root) {
  const out = {};
  const walk = (dir) => {
    for (const name of fs.readdirSync(dir).sort()) {
      const full = path.join(dir, name);
      const rel = path.relative(root, full);
      const st = fs.lstatSync(full);
      if (st.isSymbolicLink()) out[rel] = `link ${fs.readlinkSync(full)}`;
      else if (st.isDirectory()) walk(full);
      else out[rel] = `${(st.mode & 0o7777).toString(8)} ${crypto.createHash('sha256').update(fs.readFileSync(full)).digest('hex')}`;
    }
  };
  walk(root);
  return out;
}

makeSource();
const expected = tree(source);

const ARCHIVES = [
  ['Info-ZIP deflate', (out) => run('zip', ['-qry', out, '.'], { cwd: source }), true],
  ['Info-ZIP stored', (out) => run('zip', ['-qry0', out, '.'], { cwd: source }), true],
  ['Info-ZIP bzip2', (out) => run('zip', ['-qry', '-Z', 'bzip2', out, '.'], { cwd: source }), true],
  ...['Deflate', 'Deflate64', 'BZip2', 'LZMA', 'PPMd', 'Copy'].map((method) =>
    [`7-Zip ${method}`, (out) => run('7zz', ['a', '-tzip', '-snl', `-mm=${method}`, out, '.'], { cwd: source }), false]),
  ...['ZIP_STORED', 'ZIP_DEFLATED', 'ZIP_BZIP2', 'ZIP_LZMA'].map((method) =>
    [`python ${method}`, (out) => run('python3', ['-c', `
import os, stat, sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.${method}) as z:
    for dirpath, dirnames, filenames in os.walk('.'):
        dirnames.sort()
        for name in sorted(filenames):
            full = os.path.join(dirpath, name)
            st = os.lstat(full)
            info = zipfile.ZipInfo(os.path.relpath(full, '.'))
            info.create_system = 3
            info.external_attr = (st.st_mode & 0xFFFF) << 16
            info.compress_type = zipfile.${method}
            data = os.readlink(full).encode() if stat.S_ISLNK(st.st_mode) else open(full, 'rb').read()
            z.writestr(info, data)
`, out], { cwd: source }), method !== 'ZIP_LZMA']),  // unzip 6 has no LZMA
];

for (const [label, make, unzipKnowsIt] of ARCHIVES) {
  test(`${label}: extracts to the source tree`, () => {
    const slug = label.replace(/\W+/g, '-');
    const archive = path.join(scratch, `${slug}.zip`);
    make(archive);
    const ours = path.join(scratch, `${slug}-zarvik`);
    ZipReader.withDestinationPath(ours).viaBuffer(fs.readFileSync(archive));
    assert.deepEqual(tree(ours), expected);
    if (unzipKnowsIt) {
      const theirs = path.join(scratch, `${slug}-unzip`);
      run('unzip', ['-qo', archive, '-d', theirs]);
      assert.deepEqual(tree(ours), tree(theirs));
    }
  });
}
