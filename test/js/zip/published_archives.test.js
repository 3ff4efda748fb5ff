'use strict';
// Archives as they are published: jars whose directory entries set every bit
// of the Unix mode (external attributes 0xFFFF0010). The file-type field then
// reads 0xF000, no type at all, so the names decide: directories, and every
// file after them extracted, by every form; listEntries says so too.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { ZipReader } = require('zarvik');
const promises = require('zarvik/promises');
const { fixturePath } = require('../helpers.js');

const scratch = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'zarvik-published-')));
test.after(() => fs.rmSync(scratch, { recursive: true, force: true }));
let counter = 0;
const fresh = () => path.join(scratch, `dest-${counter++}`);

const FORMS = {
  'viaBuffer': async (dest, file) => ZipReader.withDestinationPath(dest).viaBuffer(fs.readFileSync(file)),
  'viaFile': async (dest, file) => ZipReader.withDestinationPath(dest).viaFile(file),
  'promises viaBuffer': (dest, file) => promises.ZipReader.withDestinationPath(dest).viaBuffer(fs.readFileSync(file)),
  'promises viaFile': (dest, file) => promises.ZipReader.withDestinationPath(dest).viaFile(file),
};

// The digest of "path sha256\n" over every file in path order, and the
// directories, as python's zipfile reads the archives (computed once, and
// independent of this reader).
const ARCHIVES = [
  {
    file: 'annotations-13.0.jar',
    files: 35,
    digest: '2e64f0e426b76ccae64b7b90b6306132d094ce096ca86e6e4fd188d49133647e',
    everyBit: ['META-INF/maven/', 'META-INF/maven/org.jetbrains/', 'META-INF/maven/org.jetbrains/annotations/'],
    directories: ['META-INF', 'META-INF/maven', 'META-INF/maven/org.jetbrains', 'META-INF/maven/org.jetbrains/annotations',
      'org', 'org/intellij', 'org/intellij/lang', 'org/intellij/lang/annotations', 'org/jetbrains', 'org/jetbrains/annotations'],
  },
  {
    file: 'every-mode-bit-directory.zip',
    files: 1,
    digest: '00593a50b68995d805baab50f6d4897d42dfcd63967f4355b371b56d385cc45b',
    everyBit: ['META-INF/maven/'],
    directories: ['META-INF', 'META-INF/maven'],
  },
];

function filesAndDirectories(root) {
  const files = [];
  const directories = [];
  const walk = (rel) => {
    for (const name of fs.readdirSync(path.join(root, rel)).sort()) {
      const r = rel ? `${rel}/${name}` : name;
      const st = fs.lstatSync(path.join(root, r));
      if (st.isDirectory()) {
        directories.push({ path: r, mode: st.mode & 0o7777 });
        walk(r);
      } else {
        assert.ok(st.isFile(), `${r} is neither a file nor a directory`);
        files.push(r);
      }
    }
  };
  walk('');
  const lines = files.sort().map((r) => `${r} ${crypto.createHash('sha256').update(fs.readFileSync(path.join(root, r))).digest('hex')}\n`);
  return { files: files.length, digest: crypto.createHash('sha256').update(lines.join('')).digest('hex'), directories };
}

// A directory made by extraction ends with its creation mode plus the
// owner's bits, never the stored 0o7777.
const creationMode = () => {
  const probe = fresh();
  fs.mkdirSync(probe, 0o777);
  return (fs.statSync(probe).mode & 0o777) | 0o700;
};

for (const archive of ARCHIVES) {
  test(`${archive.file}: every form extracts it whole, its every-bit entries as directories`, async () => {
    const file = fixturePath('jars', archive.file);
    const directoryMode = creationMode();
    for (const [form, run] of Object.entries(FORMS)) {
      const dest = fresh();
      await run(dest, file);
      const got = filesAndDirectories(dest);
      assert.equal(got.files, archive.files, form);
      assert.equal(got.digest, archive.digest, form);
      assert.deepEqual(got.directories, archive.directories.map((d) => ({ path: d, mode: directoryMode })), form);
    }
  });

  test(`${archive.file}: listEntries reports directories and files, the stored mode unchanged`, async () => {
    const file = fixturePath('jars', archive.file);
    for (const listed of [ZipReader.listEntries(file), ZipReader.listEntries(fs.readFileSync(file)), await promises.ZipReader.listEntries(file)]) {
      for (const entry of listed) assert.equal(entry.kind, entry.name.endsWith('/') ? 'directory' : 'file', entry.name);
      assert.deepEqual(listed.filter((e) => e.mode === 0xffff).map((e) => e.name), archive.everyBit);
      assert.equal(listed.filter((e) => e.kind === 'file').length, archive.files);
    }
  });
}
