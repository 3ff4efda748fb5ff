'use strict';
// One extraction by one JavaScript contestant, in a fresh process:
//   node zip_runner.js CONTESTANT ARCHIVE DEST
// Exits 0 when done; on failure prints the error on stderr and exits 1.
// `read` is the floor of the in-process contestants: Node starting and
// reading the archive into a Buffer, nothing else.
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

const contestants = {
  read() {
    const buffer = fs.readFileSync(archive);
    if (buffer.length === 0) throw new Error('empty archive');
  },
  zarvik() {
    // index.js loads the addon named by ZARVIK_ADDON when it is set.
    const { ZipReader } = require(path.join(__dirname, '..', '..', 'index.js'));
    ZipReader.withDestinationPath(dest).viaBuffer(fs.readFileSync(archive));
  },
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
