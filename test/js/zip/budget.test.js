'use strict';
// One set of threads and one memory budget for every extraction in the
// process: configureExtraction's checks, many promise calls over few threads
// and little memory, writing files and decoding ahead on one set of at most
// `threads` threads, a decoder state larger than the whole budget, a
// synchronous call next to saturated workers, an abort while waiting, entry
// streams on the same threads and budget, and worker threads sharing the
// same settings. The settings are the process's,
// so each test sets those it needs.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { spawnSync } = require('node:child_process');
const { once } = require('node:events');
const { Worker } = require('node:worker_threads');
const zarvik = require('zarvik');
const pool = require('zarvik/pool');
const promises = require('zarvik/promises');
const stream = require('zarvik/stream');
const { buildZip } = require('./zip_writer.js');
const { wordText } = require('./word_text.js');
const { treeOf } = require('../helpers.js');

const scratch = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'zarvik-budget-')));
const defaults = pool.configureExtraction({});
test.after(() => {
  pool.configureExtraction(defaults);
  fs.rmSync(scratch, { recursive: true, force: true });
});

// [extraction worker threads, background calls running, bytes charged]
const load = () => zarvik.ZipReader.extractionLoad();
let serial = 0;
const freshDir = () => path.join(scratch, `d${serial++}`);

// Deflated text entries of 40-100 KiB: every one is decoded ahead when
// threads and memory allow.
function deflatedArchive(count, seed) {
  const entries = [];
  for (let i = 0; i < count; i++) {
    const content = Buffer.from(wordText((40 << 10) + ((i * 7919) % (60 << 10)), seed * 1000 + i));
    entries.push({ name: `f/${i}.txt`, content, data: zlib.deflateRawSync(content), method: 8 });
  }
  return { bytes: buildZip(entries), entries };
}

function assertTree(dir, entries) {
  for (const e of entries) assert.ok(fs.readFileSync(path.join(dir, e.name)).equals(e.content), e.name);
}

const hooks = zarvik.init[Symbol.for('zarvik.testHooks')];
const have7zz = spawnSync('7zz', ['i'], { stdio: 'ignore' }).status === 0;

test('configureExtraction checks its options and returns the settings in force', () => {
  const cases = [
    [undefined, TypeError, 'options must be an object'],
    [null, TypeError, 'options must be an object'],
    [4, TypeError, 'options must be an object'],
    [{ threads: '2' }, TypeError, 'options.threads must be a number'],
    [{ threads: 0 }, RangeError, 'options.threads must be an integer from 1 to 65535'],
    [{ threads: 1.5 }, RangeError, 'options.threads must be an integer from 1 to 65535'],
    [{ threads: 65536 }, RangeError, 'options.threads must be an integer from 1 to 65535'],
    [{ threads: NaN }, RangeError, 'options.threads must be an integer from 1 to 65535'],
    [{ memoryBytes: 1n }, TypeError, 'options.memoryBytes must be a number'],
    [{ memoryBytes: -1 }, RangeError, 'options.memoryBytes must be an integer from 1 to 9007199254740991'],
    [{ memoryBytes: 2 ** 60 }, RangeError, 'options.memoryBytes must be an integer from 1 to 9007199254740991'],
    [{ memoryBytes: Infinity }, RangeError, 'options.memoryBytes must be an integer from 1 to 9007199254740991'],
  ];
  const before = pool.configureExtraction({});
  for (const [options, type, message] of cases) {
    assert.throws(() => pool.configureExtraction(options), (e) => e instanceof type && e.message === message, String(options));
  }
  // A refused call changes nothing; a setting left out stays.
  assert.deepEqual(pool.configureExtraction({}), before);
  assert.ok(before.threads >= 1 && before.memoryBytes >= 1);
  assert.deepEqual(pool.configureExtraction({ threads: 3 }), { threads: 3, memoryBytes: before.memoryBytes });
  assert.deepEqual(pool.configureExtraction({ memoryBytes: 5 << 20 }), { threads: 3, memoryBytes: 5 << 20 });
  pool.configureExtraction(before);
});

test('64 concurrent promise extractions over 2 threads and 3 MiB: all correct, never more running', async () => {
  pool.configureExtraction({ threads: 2, memoryBytes: 3 << 20 });
  const archives = [deflatedArchive(12, 1), deflatedArchive(9, 2)];
  const file = path.join(scratch, 'many.zip');
  fs.writeFileSync(file, archives[1].bytes);
  let peak = [0, 0, 0];
  const sampler = setInterval(() => { peak = load().map((v, i) => Math.max(v, peak[i])); }, 1);
  const calls = [];
  for (let i = 0; i < 64; i++) {
    const dest = freshDir();
    const reader = promises.ZipReader.withDestinationPath(dest);
    const which = i % 2;
    calls.push((which ? reader.viaFile(file) : reader.viaBuffer(archives[0].bytes)).then(() => [dest, which]));
  }
  const done = await Promise.all(calls);
  clearInterval(sampler);
  for (const [dest, which] of done) assertTree(dest, archives[which].entries);
  assert.ok(peak[0] <= 2, `extraction worker threads ${peak[0]}`);
  assert.ok(peak[1] <= 2, `background calls running ${peak[1]}`);
  // Over the budget only by the writers' small states and one entry
  // admitted while nothing else was charged.
  assert.ok(peak[2] <= (3 << 20) + (512 << 10), `bytes charged ${peak[2]}`);
  // Every buffer and state is given back.
  assert.equal(load()[2], 0);
});

test('writer jobs and decoding ahead share at most `threads` extraction worker threads', { skip: !hooks && 'needs a test build' }, () => {
  // In a fresh process, where no extraction thread stands yet (they stay
  // once started).
  const dest = freshDir();
  const r = spawnSync(process.execPath, [path.join(__dirname, 'worker_threads_child.js'), '2', dest],
    { encoding: 'utf8', timeout: 120000 });
  assert.equal(r.status, 0, r.stderr);
  const seen = JSON.parse(r.stdout.trim().split('\n').pop());
  assert.ok(seen.same, 'the tree is the archive\'s');
  // Both kinds of work ran, in the same extraction.
  assert.ok(seen.filesByThreads > 500, `${seen.filesByThreads} files written by the threads`);
  assert.ok(seen.decodedAhead > 0, `${seen.decodedAhead} entries decoded ahead`);
  // Separate sets of threads for each would have started four.
  assert.ok(seen.added <= 2, `${seen.added} threads added to the process`);
  assert.ok(seen.workers >= 1 && seen.workers <= 2, `${seen.workers} extraction worker threads`);
});

test('a PPMd entry whose model exceeds the whole budget still extracts, alone', { skip: !have7zz && '7zz not installed' }, async () => {
  const work = path.join(scratch, 'ppmd');
  fs.mkdirSync(work);
  fs.writeFileSync(path.join(work, 'a.txt'), wordText(200 << 10, 7));
  fs.writeFileSync(path.join(work, 'b.txt'), wordText(300 << 10, 8));
  const archive = path.join(scratch, 'ppmd.zip');
  const made = spawnSync('7zz', ['a', '-tzip', '-mm=PPMd', '-mmem=24m', '-mo=6', archive, 'a.txt', 'b.txt'], { cwd: work, stdio: 'ignore' });
  assert.equal(made.status, 0);
  // 7-Zip sizes the model to the files (8 MiB for these): larger than the
  // whole budget.
  const head = fs.readFileSync(archive);
  const word = head.readUInt16LE(30 + head.readUInt16LE(26) + head.readUInt16LE(28));
  assert.equal(head.readUInt16LE(8), 98);
  const budget = 2 << 20;
  const model = (((word >> 4) & 0xff) + 1) << 20;
  assert.ok(model > budget);
  pool.configureExtraction({ threads: 2, memoryBytes: budget });
  const dests = [freshDir(), freshDir(), freshDir()];
  let peak = 0;
  const sampler = setInterval(() => { peak = Math.max(peak, load()[2]); }, 1);
  await Promise.all(dests.map((d) => promises.ZipReader.withDestinationPath(d).viaFile(archive)));
  clearInterval(sampler);
  // One model at a time: the calls took turns.
  assert.ok(peak < 2 * model, `bytes charged ${peak}`);
  zarvik.ZipReader.withDestinationPath(dests[0]).viaFile(archive);
  for (const d of dests) assert.deepEqual(treeOf(d), treeOf(work));
  assert.equal(load()[2], 0);
});

test('a synchronous call proceeds while promise calls hold every shared thread', async () => {
  pool.configureExtraction({ threads: 1, memoryBytes: 2 << 20 });
  const big = deflatedArchive(60, 3);
  const small = deflatedArchive(4, 4);
  let settled = 0;
  const calls = [];
  for (let i = 0; i < 6; i++) {
    calls.push(promises.ZipReader.withDestinationPath(freshDir()).viaBuffer(big.bytes).then(() => { settled++; }));
  }
  const dest = freshDir();
  zarvik.ZipReader.withDestinationPath(dest).viaBuffer(small.bytes);
  // Done on this thread before the promise calls, queued one at a time
  // behind a single thread, could all have finished.
  assert.ok(settled < 6, `settled ${settled}`);
  assertTree(dest, small.entries);
  await Promise.all(calls);
});

test('an abort while a call waits for a thread rejects it at once, and it never writes', async () => {
  pool.configureExtraction({ threads: 1, memoryBytes: 64 << 20 });
  const big = deflatedArchive(80, 5);
  const first = promises.ZipReader.withDestinationPath(freshDir()).viaBuffer(big.bytes);
  let firstDone = false;
  first.then(() => { firstDone = true; });
  const controller = new AbortController();
  const waitingDest = freshDir();
  const waiting = promises.ZipReader.withDestinationPath(waitingDest).viaBuffer(big.bytes, { signal: controller.signal });
  // Both have reached the native queue (their destinations' turns come a
  // microtask later): the second waits there for the one thread.
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(zarvik.ZipReader.extractionLoad()[1], 1);
  const reason = new Error('no longer wanted');
  controller.abort(reason);
  await assert.rejects(waiting, (e) => e.name === 'AbortError' && e.code === 'ABORT_ERR' && e.cause === reason);
  assert.equal(firstDone, false, 'rejects before the running call finishes');
  await first;
  assert.equal(fs.existsSync(waitingDest), false);
  // The queue moves on: a later call runs.
  const later = freshDir();
  await promises.ZipReader.withDestinationPath(later).viaBuffer(big.bytes);
  assertTree(later, big.entries);
});

test('calls waiting for the one thread run in call order; listings and reads wait and abort alike', async () => {
  pool.configureExtraction({ threads: 1, memoryBytes: 64 << 20 });
  const archive = deflatedArchive(30, 7);
  const order = [];
  const calls = [];
  for (let i = 0; i < 6; i++) {
    calls.push(promises.ZipReader.withDestinationPath(freshDir()).viaBuffer(archive.bytes).then(() => order.push(i)));
  }
  // The extractions reach the queue once their destinations' turns come,
  // a microtask later.
  await new Promise((resolve) => setImmediate(resolve));
  const controller = new AbortController();
  const listing = promises.ZipReader.listEntries(archive.bytes, { signal: controller.signal });
  const read = promises.ZipReader.readEntry(archive.bytes, 'f/3.txt', { signal: controller.signal });
  const kept = promises.ZipReader.readEntry(archive.bytes, 'f/4.txt');
  controller.abort();
  for (const call of [listing, read]) await assert.rejects(call, (e) => e.name === 'AbortError');
  assert.ok(order.length < 6, 'rejected while the extractions were still queued');
  await Promise.all(calls);
  assert.deepEqual(order, [0, 1, 2, 3, 4, 5]);
  assert.ok((await kept).equals(archive.entries[4].content));
});

test('entry streams run on the shared threads and count in the budget; paused ones hold no thread', async () => {
  pool.configureExtraction({ threads: 1, memoryBytes: 64 << 20 });
  const content = Buffer.from(wordText(24 << 20, 11));
  const bytes = buildZip([{ name: 'big.txt', content, data: zlib.deflateRawSync(content), method: 8 }]);
  const small = deflatedArchive(12, 12);
  const tasks = () => fs.readdirSync('/proc/self/task').length;
  // Bounded: a thread that finished its last call is gone a moment later.
  const settle = async (done) => {
    for (let round = 0; round < 200 && !done(); round++) await new Promise((resolve) => setTimeout(resolve, 10));
  };
  await settle(() => load()[1] === 0 && load()[2] === 0);
  const tasksBefore = tasks();
  let peak = 0;
  const sample = () => { peak = Math.max(peak, load()[1]); };
  const sampler = setInterval(sample, 1);
  try {
    // Three streams, one through entries(), each read to its first chunk
    // and then left paused mid-entry.
    const listed = [];
    for await (const entry of stream.entries(bytes)) listed.push(entry);
    const streams = [stream.openEntry(bytes, 'big.txt'), stream.openEntry(bytes, 'big.txt'), listed[0].stream()];
    const firsts = [];
    for (const s of streams) firsts.push((await once(s, 'readable'), s.read()));
    await settle(() => load()[1] === 0 && tasks() <= tasksBefore);
    assert.equal(load()[1], 0, 'no background call runs for a paused stream');
    assert.ok(tasks() <= tasksBefore, `threads ${tasks()} with the streams paused, ${tasksBefore} before`);
    // Each holds at least its eight chunks of 1 MiB decoded ahead, and its
    // decoder's state, in the budget while it is paused.
    assert.ok(load()[2] >= 3 * 8 * (1 << 20), `${load()[2]} bytes charged for the paused streams`);
    // An extraction gets the one thread while they wait.
    const dest = freshDir();
    await promises.ZipReader.withDestinationPath(dest).viaBuffer(small.bytes);
    assertTree(dest, small.entries);
    // Then every stream reads on to the end, the same bytes as readEntry.
    const read = await Promise.all(streams.map(async (s, i) => {
      const chunks = [firsts[i]];
      for await (const chunk of s) { chunks.push(chunk); sample(); }
      return Buffer.concat(chunks);
    }));
    for (const whole of read) assert.ok(whole.equals(content));
  } finally {
    clearInterval(sampler);
  }
  assert.ok(peak <= 1, `${peak} background calls ran at once`);
  await settle(() => load()[2] === 0);
  assert.equal(load()[2], 0, 'every stream gave its memory back');
});

test('worker threads share the process settings and its thread bound', async () => {
  pool.configureExtraction({ threads: 2, memoryBytes: 4 << 20 });
  const archive = deflatedArchive(10, 6);
  const source = `
    const { parentPort, workerData } = require('node:worker_threads');
    const pool = require('zarvik/pool');
    const promises = require('zarvik/promises');
const stream = require('zarvik/stream');
    const seen = pool.configureExtraction({});
    const calls = [];
    for (let i = 0; i < 12; i++) calls.push(promises.ZipReader.withDestinationPath(workerData.dir + '/' + i).viaBuffer(workerData.bytes));
    Promise.all(calls).then(() => parentPort.postMessage(seen));`;
  let peak = 0;
  const sampler = setInterval(() => { peak = Math.max(peak, load()[1]); }, 1);
  const runs = [0, 1].map((n) => new Promise((resolve, reject) => {
    const dir = freshDir();
    const worker = new Worker(source, { eval: true, workerData: { dir, bytes: archive.bytes } });
    worker.once('message', (seen) => resolve([dir, seen]));
    worker.once('error', reject);
  }));
  const results = await Promise.all(runs);
  clearInterval(sampler);
  for (const [dir, seen] of results) {
    assert.deepEqual(seen, { threads: 2, memoryBytes: 4 << 20 });
    for (let i = 0; i < 12; i++) assertTree(path.join(dir, String(i)), archive.entries);
  }
  assert.ok(peak <= 2, `background calls running ${peak}`);
  // A setting made in a worker holds for the whole process.
  await new Promise((resolve, reject) => {
    const worker = new Worker("require('zarvik/pool').configureExtraction({ threads: 5 })", { eval: true });
    worker.once('exit', resolve);
    worker.once('error', reject);
  });
  assert.equal(pool.configureExtraction({}).threads, 5);
});
