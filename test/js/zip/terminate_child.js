'use strict';
// The child process of terminate.test.js: terminates workers at several
// moments of each form's calls, then goes on allocating and extracting, and
// prints one JSON line.
const { Worker } = require('node:worker_threads');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const root = path.resolve(__dirname, '../../..');
const { ZipReader } = require(root + '/lib/promises.js');
const { buildZip } = require('./zip_writer.js');
const { wordText: text } = require('./word_text.js');

const deflated = (content) => ({ content, data: zlib.deflateRawSync(content, { level: 1 }), method: 8 });

const entries = [];
// Decoded ahead of the writer (32 KiB to 16 MiB each): Deflate and stored.
for (let i = 0; i < 24; i++) entries.push({ name: `d${i}`, ...deflated(text(512 * 1024, i)) });
for (let i = 0; i < 8; i++) entries.push({ name: `s${i}`, content: text(1024 * 1024, 100 + i) });
// Streamed by the writer, and the entry readEntry reads.
const bigSize = 24 * 1024 * 1024;
entries.push({ name: 'big', ...deflated(text(bigSize, 7)) });
const archive = buildZip(entries);
// A directory long enough that opening it takes a while.
const listing = buildZip(Array.from({ length: 40000 }, (_, i) => ({ name: `n/${i}`, content: '' })));

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'zarvik-terminate-'));
const archivePath = path.join(scratch, 'a.zip');
const listingPath = path.join(scratch, 'l.zip');
fs.writeFileSync(archivePath, archive);
fs.writeFileSync(listingPath, listing);

const FORMS = ['viaBuffer', 'viaFile', 'filterBuffer', 'filterPath', 'listBuffer', 'listPath', 'readBuffer', 'readPath', 'signRaw', 'signParts', 'verifyRaw'];
const DELAYS = [0, 1, 5, 15, 50];

(async () => {
  let slowestTerminate = 0;
  let workers = 0;
  for (const delay of DELAYS) {
    // One worker per form at once: their jobs overlap as in a server.
    await Promise.all(FORMS.map(async (form) => {
      const dest = path.join(scratch, `out${workers++}`);
      const worker = new Worker(path.join(__dirname, 'terminate_worker.js'),
        { workerData: { root, form, dest, archive, archivePath, listing, listingPath } });
      worker.on('error', (error) => { console.error(error); process.exit(3); });
      await new Promise((resolve) => worker.once('message', resolve));
      await new Promise((resolve) => setTimeout(resolve, delay));
      const started = process.hrtime.bigint();
      await worker.terminate();
      slowestTerminate = Math.max(slowestTerminate, Number(process.hrtime.bigint() - started) / 1e6);
    }));
  }
  // Whatever the cut-off jobs still do, the process goes on: allocations,
  // and the same calls from this thread.
  for (let i = 0; i < 8; i++) Buffer.alloc(32 * 1024 * 1024, i);
  await ZipReader.withDestinationPath(path.join(scratch, 'after')).viaBuffer(archive);
  const big = await ZipReader.readEntry(archive, 'big');
  if (big.length !== bigSize) throw new Error(`readEntry after the terminations gave ${big.length} bytes`);
  if ((await ZipReader.listEntries(listing)).length !== 40000) throw new Error('listEntries after the terminations');
  fs.rmSync(scratch, { recursive: true, force: true });
  console.log(JSON.stringify({ ok: true, workers, slowestTerminate: Math.round(slowestTerminate) }));
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
