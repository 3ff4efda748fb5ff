'use strict';
// The child process of entry_stream.test.js: workers stream entries of a
// Buffer of their own (freed with them) and of a path, openEntry and
// entries() alike, some paused, and are terminated at several moments;
// then this process goes on allocating and streaming, and prints one JSON line.
const { Worker } = require('node:worker_threads');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const root = path.resolve(__dirname, '../../..');
const { openEntry } = require(root + '/lib/stream.js');
const { buildZip } = require('./zip_writer.js');
const { wordText } = require('./word_text.js');

const bigSize = 24 * 1024 * 1024;
const big = wordText(bigSize, 7);
const archive = buildZip([
  { name: 'big', content: big, data: zlib.deflateRawSync(big, { level: 1 }), method: 8 },
  { name: 'stored', content: wordText(4 * 1024 * 1024, 8) },
]);
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'zarvik-stream-terminate-'));
const archivePath = path.join(scratch, 'a.zip');
fs.writeFileSync(archivePath, archive);

const FORMS = ['openBuffer', 'openPath', 'entriesBuffer', 'pausedBuffer'];
const DELAYS = [0, 2, 10, 30, 60, 120];

const WORKER = `
const { parentPort, workerData: w } = require('node:worker_threads');
const { openEntry, entries } = require(w.root + '/lib/stream.js');
const drain = (s) => { s.on('data', () => {}); s.on('error', () => {}); };
const FORMS = {
  openBuffer: () => { drain(openEntry(w.archive, 'big')); drain(openEntry(w.archive, 'stored')); },
  openPath: () => drain(openEntry(w.archivePath, 'big')),
  entriesBuffer: async () => { for await (const e of entries(w.archive)) drain(e.stream()); },
  pausedBuffer: () => { const s = openEntry(w.archive, 'big'); s.once('data', () => s.pause()); s.on('error', () => {}); },
};
Promise.resolve(FORMS[w.form]()).catch(() => {});
parentPort.postMessage('started');
`;

(async () => {
  let workers = 0;
  for (const delay of DELAYS) {
    await Promise.all(FORMS.map(async (form) => {
      workers++;
      const worker = new Worker(WORKER, { eval: true, workerData: { root, form, archive, archivePath } });
      worker.on('error', (error) => { console.error(error); process.exit(3); });
      await new Promise((resolve) => worker.once('message', resolve));
      await new Promise((resolve) => setTimeout(resolve, delay));
      await worker.terminate();
    }));
  }
  for (let i = 0; i < 8; i++) Buffer.alloc(32 * 1024 * 1024, i);
  let length = 0;
  for await (const chunk of openEntry(archive, 'big')) length += chunk.length;
  if (length !== bigSize) throw new Error(`openEntry after the terminations gave ${length} bytes`);
  fs.rmSync(scratch, { recursive: true, force: true });
  console.log(JSON.stringify({ ok: true, workers }));
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
