'use strict';
// Promise extractions into one folder, however it is spelt (a link to it,
// a path through ".."), or into a folder inside another, run one after
// another in the order asked, also between a worker thread and the main
// thread; a call waiting for its turn still rejects at once on abort.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const promises = require('zarvik/promises');
const { buildZip } = require('./zip_writer.js');

const scratch = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'zarvik-line-')));
test.after(() => fs.rmSync(scratch, { recursive: true, force: true }));
let counter = 0;
const fresh = (label) => path.join(scratch, `${label}-${counter++}`);

// The same 24 names under `prefix`, 1 MiB each of one byte: extractions of
// two of these that overlap in time leave files of the first one's byte
// among the second one's, or files of both.
function archive(byte, prefix = '') {
  const file = fresh(`archive-${byte}`) + '.zip';
  const entries = Array.from({ length: 24 }, (_, i) => ({ name: `${prefix}f${i}`, content: Buffer.alloc(1 << 20, byte) }));
  fs.writeFileSync(file, buildZip(entries));
  return file;
}

// Every file under `dir` holds only `byte`.
function assertAllOf(dir, byte, label) {
  const names = fs.readdirSync(dir).filter((name) => fs.lstatSync(path.join(dir, name)).isFile());
  assert.equal(names.length, 24, label);
  for (const name of names) {
    const bytes = fs.readFileSync(path.join(dir, name));
    assert.ok(bytes.every((b) => b === byte), `${label}: ${name} holds bytes of the earlier extraction`);
  }
}

// [label, the two spellings from a fresh folder d, the folder the second one writes its files into, prefix of the first]
const SPELLINGS = [
  ['a link to the folder', (d) => { fs.mkdirSync(d); fs.symlinkSync(d, `${d}-link`); return [d, `${d}-link`]; }, (d) => d, ''],
  ['a path through ..', (d) => { fs.mkdirSync(path.join(d, 'x'), { recursive: true }); return [d, path.join(d, 'x', '..')]; }, (d) => d, ''],
  ['a folder not yet made, through ..', (d) => [path.join(d, 'new'), path.join(d, 'other', '..', 'new')], (d) => path.join(d, 'new'), ''],
  ['a relative spelling', (d) => { fs.mkdirSync(d); return [d, path.relative(process.cwd(), d)]; }, (d) => d, ''],
  ['a folder inside the other', (d) => { fs.mkdirSync(d); return [d, path.join(d, 'sub')]; }, (d) => path.join(d, 'sub'), 'sub/'],
  ['a folder inside a link to the other', (d) => { fs.mkdirSync(d); fs.symlinkSync(d, `${d}-link`); return [d, path.join(`${d}-link`, 'sub')]; }, (d) => path.join(d, 'sub'), 'sub/'],
];

for (const [label, spell, filesOf, prefix] of SPELLINGS) {
  test(`two spellings wait in one line: ${label}`, async () => {
    const first = archive(1, prefix);
    const second = archive(2);
    for (let round = 0; round < 3; round++) {
      const d = fresh('dest');
      const [a, b] = spell(d);
      await Promise.all([
        promises.ZipReader.withDestinationPath(a).viaFile(first),
        promises.ZipReader.withDestinationPath(b).viaFile(second),
      ]);
      assertAllOf(filesOf(d), 2, `${label}, round ${round}`);
    }
  });
}

test('folders side by side do not wait for each other', async () => {
  const file = archive(3);
  const d = fresh('dest');
  fs.mkdirSync(d);
  // Names that share a prefix but not a folder ("d/ab" is not inside "d/a").
  await Promise.all(['a', 'ab', 'b'].map((n) => promises.ZipReader.withDestinationPath(path.join(d, n)).viaFile(file)));
  for (const n of ['a', 'ab', 'b']) assertAllOf(path.join(d, n), 3, n);
});

test('a worker thread and the main thread wait in one line', async () => {
  const first = archive(1);
  const second = archive(2);
  for (let round = 0; round < 3; round++) {
    const d = fresh('dest');
    fs.mkdirSync(d);
    fs.symlinkSync(d, `${d}-link`);
    const worker = new Worker(`
      const { workerData, parentPort } = require('node:worker_threads');
      const { ZipReader } = require(${JSON.stringify(require.resolve('zarvik/promises'))});
      const done = ZipReader.withDestinationPath(workerData.dest).viaFile(workerData.file);
      parentPort.postMessage('asked');
      done.then(() => parentPort.postMessage('ok'), (e) => parentPort.postMessage(e.message));
    `, { eval: true, workerData: { dest: `${d}-link`, file: first } });
    const messages = [];
    const finished = new Promise((resolve, reject) => {
      worker.on('message', (m) => { messages.push(m); if (m !== 'asked') resolve(m); });
      worker.once('error', reject);
    });
    // The worker has its place in line once it says it asked.
    await new Promise((resolve) => worker.once('message', resolve));
    await promises.ZipReader.withDestinationPath(d).viaFile(second);
    assert.equal(await finished, 'ok');
    await worker.terminate();
    assertAllOf(d, 2, `round ${round}`);
  }
});

test('a call waiting for its turn rejects at once on abort and writes nothing', async () => {
  const first = archive(1);
  const second = archive(2);
  const d = fresh('dest');
  fs.mkdirSync(d);
  fs.symlinkSync(d, `${d}-link`);
  let firstDone = false;
  const running = promises.ZipReader.withDestinationPath(d).viaFile(first).then(() => { firstDone = true; });
  const controller = new AbortController();
  const waiting = promises.ZipReader.withDestinationPath(`${d}-link`).viaFile(second, { signal: controller.signal });
  controller.abort();
  await assert.rejects(waiting, { name: 'AbortError', code: 'ABORT_ERR' });
  assert.equal(firstDone, false, 'the waiting call rejected only once the running one finished');
  await running;
  // The given-up call left its place: the next one into the folder runs.
  await promises.ZipReader.withDestinationPath(`${d}-link`).viaFile(first);
  assertAllOf(d, 1, 'after the abort');
});
