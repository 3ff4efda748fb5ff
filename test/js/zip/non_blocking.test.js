'use strict';
// Nothing a caller names as an archive can hold a call: a FIFO, a socket and
// a device fail at once, in every form, as a non-regular file; and where
// zarvik itself waits (for the destination, for an entry decoded ahead, for
// the next chunk) an AbortSignal settles the call without delay.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { ZipReader } = require('zarvik/promises');
const { buildZip, crc32 } = require('./zip_writer.js');
const { wordText } = require('./word_text.js');

const root = path.resolve(__dirname, '../../..');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'zarvik-nonblocking-'));
test.after(() => fs.rmSync(scratch, { recursive: true, force: true }));

const invalid = (at) => ({
  message: 'Failed to open zip archive: i/o error: Invalid argument (os error 22)',
  code: 'InvalidArg', errno: -22, syscall: 'open', path: at,
});

test('a FIFO, a socket or a device as the archive fails at once in every form, sync and promise', (t) => {
  const fifo = path.join(scratch, 'fifo');
  assert.equal(spawnSync('mkfifo', [fifo]).status, 0, 'mkfifo failed');
  const socket = path.join(scratch, 'socket');
  assert.equal(spawnSync('python3', ['-c', 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])', socket]).status, 0);
  const directory = path.join(scratch, 'directory');
  fs.mkdirSync(directory);
  const good = path.join(scratch, 'good.zip');
  fs.writeFileSync(good, buildZip([{ name: 'f', content: 'x' }]));
  // In a child process that is killed after a while: a call that blocks is a
  // failed test, not a runner that never finishes.
  const script = `'use strict';
    const [root, scratch, good, ...sources] = process.argv.slice(1);
    const sync = require(root);
    const promises = require(root + '/lib/promises.js');
    const detail = (e) => ({ message: e.message, code: e.code, errno: e.errno, syscall: e.syscall, path: e.path });
    const FORMS = {
      'viaFile': (s, dest) => sync.ZipReader.withDestinationPath(dest).viaFile(s),
      'listEntries': (s) => sync.ZipReader.listEntries(s),
      'readEntry': (s) => sync.ZipReader.readEntry(s, 'f'),
      'promise viaFile': (s, dest) => promises.ZipReader.withDestinationPath(dest).viaFile(s),
      'promise listEntries': (s) => promises.ZipReader.listEntries(s),
      'promise readEntry': (s) => promises.ZipReader.readEntry(s, 'f'),
    };
    (async () => {
      const results = [];
      let n = 0;
      for (const source of sources) {
        for (const [form, call] of Object.entries(FORMS)) {
          const started = process.hrtime.bigint();
          let error;
          try { await call(source, scratch + '/out' + n++); } catch (e) { error = detail(e); }
          results.push({ source, form, error, ms: Number(process.hrtime.bigint() - started) / 1e6 });
        }
      }
      // Into one destination: the extraction asked for after the one given
      // a FIFO runs once that one has failed, which it does at once.
      const reader = promises.ZipReader.withDestinationPath(scratch + '/shared');
      const first = reader.viaFile(sources[0]).catch(detail);
      const started = process.hrtime.bigint();
      await reader.viaFile(good);
      results.push({ form: 'behind a FIFO', error: await first, ms: Number(process.hrtime.bigint() - started) / 1e6 });
      console.log(JSON.stringify(results));
    })();`;
  const sources = [fifo, socket, '/dev/zero', directory];
  const r = spawnSync(process.execPath, ['-e', script, root, scratch, good, ...sources], { encoding: 'utf8', timeout: 30000 });
  assert.equal(r.signal, null, 'a call blocked');
  assert.equal(r.status, 0, r.stderr);
  const results = JSON.parse(r.stdout);
  assert.equal(results.length, 4 * 6 + 1);
  for (const { source, form, error, ms } of results) {
    if (form === 'behind a FIFO') {
      assert.deepEqual(error, invalid(fifo));
    } else if (source === directory) {
      // A directory keeps the error it always had.
      assert.deepEqual(error, { message: 'Failed to open zip archive: i/o error: Is a directory (os error 21)',
        code: 'InvalidArg', errno: -21, syscall: 'read', path: directory }, form);
    } else {
      assert.deepEqual(error, invalid(source), `${form} on ${source}`);
    }
    assert.ok(ms < 1000, `${form} on ${source} took ${ms} ms`);
  }
  t.diagnostic(`slowest refusal: ${Math.max(...results.map((x) => x.ms)).toFixed(1)} ms`);

  // The command line says so and exits, instead of waiting for a writer.
  const cli = spawnSync(process.execPath, [path.join(root, 'bin', 'zarvik.js'), 'extract', fifo, '-d', path.join(scratch, 'cli')],
    { encoding: 'utf8', timeout: 30000 });
  assert.equal(cli.signal, null, 'zarvik extract FIFO blocked');
  assert.notEqual(cli.status, 0);
  assert.match(cli.stderr, /Failed to open zip archive: i\/o error: Invalid argument \(os error 22\)/);
});

// Entries that take BZip2 a while: each is decoded ahead on a thread of its
// own, so the writer waits for the first one.
const slowText = wordText(8 << 20, 3);
const slowData = spawnSync('bzip2', ['-c', '-1'], { input: slowText, maxBuffer: 1 << 26 }).stdout;
const slowEntry = (name) => ({ name, content: Buffer.alloc(0), data: slowData, method: 12, crc: crc32(slowText), uncompressedSize: slowText.length });
const slowArchive = buildZip(Array.from({ length: 12 }, (_, i) => slowEntry(`e${i}`)));
const slowPath = path.join(scratch, 'slow.zip');
fs.writeFileSync(slowPath, slowArchive);
const longListing = buildZip(Array.from({ length: 40000 }, (_, i) => ({ name: `n/${i}`, content: '' })));

// Aborts `signal`'s controller after `delay` ms and resolves to the time from
// the abort to the settlement of `promise`, which must reject with an
// AbortError; fails after 2 s.
async function abortLatency(promise, controller, delay) {
  let aborted;
  const timer = setTimeout(() => { aborted = process.hrtime.bigint(); controller.abort('enough'); }, delay);
  let timeout;
  const outcome = await Promise.race([
    promise.then(() => 'resolved', (error) => error),
    new Promise((resolve) => { timeout = setTimeout(() => resolve('not settled within 2 s'), 2000 + delay); }),
  ]);
  clearTimeout(timer);
  clearTimeout(timeout);
  assert.ok(outcome instanceof Error, String(outcome));
  assert.equal(outcome.name, 'AbortError');
  assert.equal(outcome.code, 'ABORT_ERR');
  assert.equal(outcome.cause, 'enough');
  const ms = Number(process.hrtime.bigint() - aborted) / 1e6;
  assert.ok(ms < 2000, `settled ${ms} ms after the abort`);
  return ms;
}

test('an abort settles the call wherever zarvik waits', async (t) => {
  const figures = {};
  const dest = path.join(scratch, 'abort');
  // Waiting for its destination behind another extraction.
  const reader = ZipReader.withDestinationPath(dest);
  const ahead = new AbortController();
  const first = reader.viaBuffer(slowArchive, { signal: ahead.signal });
  const queued = new AbortController();
  figures['queued for its destination'] = await abortLatency(reader.viaFile(slowPath, { signal: queued.signal }), queued, 20);
  // Waiting for an entry decoded ahead (the first extraction, still on its first entries).
  figures['waiting for an entry decoded ahead'] = await abortLatency(first, ahead, 30);
  // The next one into the same destination runs: the queue moved on.
  const again = new AbortController();
  figures['viaFile, decoding'] = await abortLatency(reader.viaFile(slowPath, { signal: again.signal }), again, 30);
  for (const [name, source] of [['readEntry, Buffer', slowArchive], ['readEntry, path', slowPath]]) {
    const controller = new AbortController();
    figures[name] = await abortLatency(ZipReader.readEntry(source, 'e5', { signal: controller.signal }), controller, 20);
  }
  const listing = new AbortController();
  figures.listEntries = await abortLatency(ZipReader.listEntries(longListing, { signal: listing.signal }), listing, 0);
  t.diagnostic(`settled after the abort (ms): ${Object.entries(figures).map(([k, v]) => `${k} ${v.toFixed(1)}`).join(', ')}`);
});

test('listEntries and readEntry take a signal as the extractions do', async () => {
  const archive = buildZip([{ name: 'f', content: 'x' }]);
  const controller = new AbortController();
  controller.abort();
  await assert.rejects(ZipReader.listEntries(archive, { signal: controller.signal }), { name: 'AbortError', code: 'ABORT_ERR' });
  await assert.rejects(ZipReader.readEntry(archive, 'f', { signal: controller.signal, maxSize: 10 }), { name: 'AbortError' });
  await assert.rejects(ZipReader.listEntries(archive, { signal: 'no' }), { name: 'TypeError', message: 'options.signal must be an AbortSignal' });
  await assert.rejects(ZipReader.readEntry(archive, 'f', { signal: {} }), { name: 'TypeError', message: 'options.signal must be an AbortSignal' });
  await assert.rejects(ZipReader.listEntries(archive, 5), { name: 'TypeError', message: 'options must be an object' });
  // A signal that never fires changes nothing.
  const live = new AbortController();
  assert.deepEqual((await ZipReader.readEntry(archive, 'f', { signal: live.signal, maxSize: 1 })).toString(), 'x');
  assert.equal((await ZipReader.listEntries(archive, { signal: live.signal }))[0].name, 'f');
  await assert.rejects(ZipReader.readEntry(archive, 'f', { signal: live.signal, maxSize: 0 }),
    { message: 'Failed to extract zip archive: i/o error: entry is larger than the size limit of 0 bytes' });
});
