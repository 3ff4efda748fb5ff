'use strict';
// One extraction by one JavaScript contestant, in a fresh process:
//   node zip_runner.js CONTESTANT ARCHIVE DEST
// Exits 0 when done; on failure prints the error on stderr and exits 1.
// `read` is the floor of the in-process contestants: Node starting and
// reading the archive into a Buffer, nothing else; `start` is Node starting.
const fs = require('node:fs');
const path = require('node:path');

const [name, archive, dest] = process.argv.slice(2);
const peers = path.join(__dirname, '..', 'node_modules');

function mkdirFor(file, made) {
  const dir = path.dirname(file);
  if (!made.has(dir)) {
    fs.mkdirSync(dir, { recursive: true });
    made.add(dir);
  }
}

// zarvik's forms. With ZARVIK_BENCH_ELD=1 the run also prints the event
// loop's maximum delay during the extraction ("eld-ms N"); that run is not
// timed, since the monitor needs the loop to turn once more at the end.
// ZARVIK_BENCH_SEQUENTIAL=1 turns decoding ahead and the writer threads off
// (test builds only).
const zarvikMain = () => {
  const zarvik = require(path.join(__dirname, '..', '..', 'lib', 'index.js'));
  if (process.env.ZARVIK_BENCH_SEQUENTIAL === '1') {
    const hooks = zarvik.init[Symbol.for('zarvik.testHooks')];
    if (!hooks) throw new Error('zarvik-seq needs a test build (the decode-ahead switch is a test hook)');
    hooks.setDecodeAhead(false);
    hooks.setParallelWriters('off');
  }
  return zarvik;
};
const zarvikPromises = () => require(path.join(__dirname, '..', '..', 'lib', 'promises.js'));
// Each form is prepared first (the Buffer forms read the archive there) and
// then run, so that the delay measured is the extraction's own.
const ZARVIK_FORMS = {
  zarvik() {
    const buffer = fs.readFileSync(archive);
    return () => zarvikMain().ZipReader.withDestinationPath(dest).viaBuffer(buffer);
  },
  'zarvik-file': () => () => zarvikMain().ZipReader.withDestinationPath(dest).viaFile(archive),
  'zarvik-async'() {
    const buffer = fs.readFileSync(archive);
    return () => zarvikPromises().ZipReader.withDestinationPath(dest).viaBuffer(buffer);
  },
  'zarvik-async-file': () => () => zarvikPromises().ZipReader.withDestinationPath(dest).viaFile(archive),
  'zarvik-async-file-onentry': () => () => {
    let entries = 0;
    return zarvikPromises().ZipReader.withDestinationPath(dest).viaFile(archive, { onEntry: () => { entries++; } })
      .then(() => { if (entries === 0) throw new Error('no entry reported'); });
  },
};

// monitorEventLoopDelay's maximum, cross-checked by the largest gap between
// the ticks of a 1 ms interval: the histogram alone has been seen to miss a
// single long block right after it was enabled.
async function withLoopDelay(run) {
  const { monitorEventLoopDelay, performance } = require('node:perf_hooks');
  const histogram = monitorEventLoopDelay({ resolution: 1 });
  histogram.enable();
  let last = performance.now();
  let widestGap = 0;
  const probe = setInterval(() => {
    const now = performance.now();
    widestGap = Math.max(widestGap, now - last);
    last = now;
  }, 1);
  await new Promise((resolve) => setTimeout(resolve, 20));
  await new Promise((resolve, reject) => setImmediate(() => Promise.resolve().then(run).then(resolve, reject)));
  // A few more turns of the loop record a delay that a blocking call caused.
  await new Promise((resolve) => setTimeout(resolve, 20));
  clearInterval(probe);
  histogram.disable();
  process.stdout.write(`eld-ms ${Math.max(histogram.max / 1e6, widestGap).toFixed(2)} histogram ${(histogram.max / 1e6).toFixed(2)} probe ${widestGap.toFixed(2)}\n`);
}

const contestants = {
  // Node's own start: the floor of the path forms' memory.
  start() {},
  read() {
    const buffer = fs.readFileSync(archive);
    if (buffer.length === 0) throw new Error('empty archive');
  },
  // lib/index.js loads the addon named by ZARVIK_ADDON when it is set.
  ...Object.fromEntries(Object.entries(ZARVIK_FORMS).map(([form, prepare]) => [form,
    () => (process.env.ZARVIK_BENCH_ELD === '1' ? withLoopDelay(prepare()) : prepare()())])),
  'extract-zip': () => require(path.join(peers, 'extract-zip'))(archive, { dir: path.resolve(dest) }),
  'adm-zip'() {
    const AdmZip = require(path.join(peers, 'adm-zip'));
    new AdmZip(archive).extractAllTo(dest, true);
  },
  async 'node-stream-zip'() {
    const StreamZip = require(path.join(peers, 'node-stream-zip'));
    const zip = new StreamZip.async({ file: archive });
    fs.mkdirSync(dest, { recursive: true });
    await zip.extract(null, dest);
    await zip.close();
  },
  fflate() {
    const { unzipSync } = require(path.join(peers, 'fflate'));
    const files = unzipSync(fs.readFileSync(archive));
    const made = new Set();
    for (const [rel, data] of Object.entries(files)) {
      const file = path.join(dest, rel);
      if (rel.endsWith('/')) {
        fs.mkdirSync(file, { recursive: true });
        continue;
      }
      mkdirFor(file, made);
      fs.writeFileSync(file, data);
    }
  },
  yauzl() {
    const yauzl = require(path.join(peers, 'yauzl'));
    const made = new Set();
    return new Promise((resolve, reject) => {
      yauzl.fromBuffer(fs.readFileSync(archive), { lazyEntries: true }, (error, zip) => {
        if (error) return reject(error);
        zip.on('error', reject);
        zip.on('end', resolve);
        zip.on('entry', (entry) => {
          const file = path.join(dest, entry.fileName);
          if (entry.fileName.endsWith('/')) {
            fs.mkdirSync(file, { recursive: true });
            return zip.readEntry();
          }
          zip.openReadStream(entry, (err, stream) => {
            if (err) return reject(err);
            mkdirFor(file, made);
            const out = fs.createWriteStream(file);
            stream.on('error', reject);
            out.on('error', reject);
            out.on('close', () => zip.readEntry());
            stream.pipe(out);
          });
        });
        zip.readEntry();
      });
    });
  },
};

Promise.resolve()
  .then(() => contestants[name]())
  .then(() => process.exit(0), (error) => {
    process.stderr.write(`${error && error.message ? error.message : error}\n`);
    process.exit(1);
  });
