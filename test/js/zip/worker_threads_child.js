'use strict';
// The child process of the budget test on the extraction worker threads: a
// fresh process, so that no extraction thread stands before it starts. A
// worker thread extracts synchronously, so that the only threads the
// extraction adds are the extraction worker threads, while this thread
// counts the process's threads (/proc/self/task) before, during and after.
// Prints one JSON line.
const { Worker } = require('node:worker_threads');
const fs = require('node:fs');
const root = require('node:path').resolve(__dirname, '../../..');
const pool = require(root + '/lib/pool.js');

const threads = Number(process.argv[2]);
const dest = process.argv[3];
pool.configureExtraction({ threads });

const source = `
  const { parentPort, workerData } = require('node:worker_threads');
  const zlib = require('node:zlib');
  const zarvik = require(workerData.root + '/lib/index.js');
  const { buildZip } = require(workerData.root + '/test/js/zip/zip_writer.js');
  const { wordText } = require(workerData.root + '/test/js/zip/word_text.js');
  const hooks = zarvik.init[Symbol.for('zarvik.testHooks')];
  const deflated = (name, size, seed) => {
    const content = Buffer.from(wordText(size, seed));
    return { name, content, data: zlib.deflateRawSync(content, { level: 1 }), method: 8 };
  };
  // Small files for the writer jobs, files of 40 KiB and more for decoding
  // ahead, interleaved so that both run at once.
  const entries = [];
  for (let i = 0; i < 1600; i++) {
    entries.push(deflated('s/' + (i % 40) + '/' + i + '.txt', 600 + (i * 37) % 3000, i));
    if (i % 20 === 0) entries.push(deflated('b/' + i + '.txt', (40 << 10) + (i * 131) % (60 << 10), 9000 + i));
  }
  const bytes = buildZip(entries);
  hooks.setParallelWriters('always');
  parentPort.once('message', () => {
    const before = [hooks.filesWrittenByThreads(), hooks.entriesDecodedAhead()];
    zarvik.ZipReader.withDestinationPath(workerData.dest).viaBuffer(bytes);
    let same = true;
    for (const e of entries) same = same && require('node:fs').readFileSync(workerData.dest + '/' + e.name).equals(e.content);
    parentPort.postMessage({
      filesByThreads: hooks.filesWrittenByThreads() - before[0],
      decodedAhead: hooks.entriesDecodedAhead() - before[1],
      workers: zarvik.ZipReader.extractionLoad()[0],
      same,
    });
  });
  parentPort.postMessage('ready');`;

const tasks = () => fs.readdirSync('/proc/self/task').length;
const worker = new Worker(source, { eval: true, workerData: { root, dest } });
let before = 0;
let peak = 0;
let sampler = null;
worker.on('message', (message) => {
  if (message === 'ready') {
    before = tasks();
    peak = before;
    sampler = setInterval(() => { peak = Math.max(peak, tasks()); }, 1);
    worker.postMessage('go');
    return;
  }
  clearInterval(sampler);
  // The extraction worker threads stay: counted again now, while the
  // worker that started them still runs.
  peak = Math.max(peak, tasks());
  process.stdout.write(JSON.stringify({ ...message, added: peak - before }) + '\n');
  worker.terminate();
});
worker.on('error', (e) => {
  process.stderr.write(String(e.stack) + '\n');
  process.exit(1);
});
