'use strict';
// One measurement in a fresh process: `concurrency` promise extractions at
// a time of `archive`, `total` in all, with the addon ZARVIK_ADDON names.
// Prints { seconds, archivesPerSecond, peakThreads, peakRssMiB }: threads
// counted in /proc/self/task every millisecond, less those present before
// the first extraction (V8's, libuv's, the signature pool's); RSS from
// VmHWM, less the RSS before it.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const [archive, concurrency, total, fromFile] = [process.argv[2], Number(process.argv[3]), Number(process.argv[4]), process.argv[5] === 'file'];
const promises = require('../../lib/promises.js');

const threads = () => fs.readdirSync('/proc/self/task').length;
const hwmKiB = () => Number(/VmHWM:\s+(\d+)/.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]);

async function main() {
  const bytes = fs.readFileSync(archive);
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'zarvik-service-'));
  await fs.promises.stat(scratch);  // libuv's pool is up before the baseline
  const baseThreads = threads();
  const baseRss = process.memoryUsage().rss;
  let peakThreads = baseThreads;
  const sampler = setInterval(() => { peakThreads = Math.max(peakThreads, threads()); }, 1);
  let next = 0;
  const started = process.hrtime.bigint();
  const lane = async () => {
    while (next < total) {
      const dest = path.join(scratch, String(next++));
      const reader = promises.ZipReader.withDestinationPath(dest);
      await (fromFile ? reader.viaFile(archive) : reader.viaBuffer(bytes));
    }
  };
  await Promise.all(Array.from({ length: concurrency }, lane));
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  clearInterval(sampler);
  peakThreads = Math.max(peakThreads, threads());
  const peakRssMiB = (hwmKiB() * 1024 - baseRss) / (1 << 20);
  fs.rmSync(scratch, { recursive: true, force: true });
  console.log(JSON.stringify({ seconds, archivesPerSecond: total / seconds, peakThreads: peakThreads - baseThreads, peakRssMiB }));
}
main().catch((e) => { console.error(e); process.exit(1); });
