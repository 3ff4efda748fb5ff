#!/usr/bin/env node
'use strict';
// npm run bench -- [all|aho|zip|sig|zip-service|zip-stream ...] [suite options]
// Installs the pinned peers (bench/package.json) and builds the native
// controls on first use, then runs each named suite (all when none is named).
// Every contestant runs in a fresh process; suites print ratios measured in
// the same run, since absolute times on shared machines are noise.
// What a suite prints also becomes its section of docs/performance.md, with
// the run's date, machine, load and Node version above it, so the published
// figures are always those of one run of one build (--no-write leaves the
// page alone, for trying options).
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const SUITES = ['aho', 'zip', 'sig', 'zip-service', 'zip-stream'];
const args = process.argv.slice(2);
const named = args.includes('all') ? SUITES : args.filter((a) => SUITES.includes(a));
const write = !args.includes('--no-write');
const options = args.filter((a) => !SUITES.includes(a) && a !== 'all' && a !== '--no-write');
const page = path.join(root, 'docs', 'performance.md');

function run(cmd, argv, opts = {}) {
  const r = spawnSync(cmd, argv, { stdio: 'inherit', ...opts });
  if (r.status !== 0) throw new Error(`${cmd} ${argv.join(' ')} failed`);
}

function preparePeers() {
  if (fs.existsSync(path.join(__dirname, 'node_modules', '.package-lock.json'))) return;
  run('npm', ['install', '--prefix', __dirname, '--no-audit', '--no-fund', '--loglevel=error']);
}

// The native programs each suite needs.
const TARGETS = { aho: ['hyperscan_bench', 'ac_native_bench', 'aho_native', 'zarvik_ac_floor'], zip: ['zip_decode_baseline', 'zip_open_bench', 'zip_write_floor'], sig: ['zarvik_sig_ceiling'], 'zip-service': [], 'zip-stream': [] };

function buildNativeControls(suites) {
  const buildDir = path.join(root, 'build-bench');
  const include = path.join(path.dirname(path.dirname(process.execPath)), 'include', 'node');
  run('cmake', ['-S', root, '-B', buildDir, '-DZARVIK_BENCH=ON', '-DZARVIK_TESTS=OFF', `-DNODE_INCLUDE_DIR=${include}`,
    '-DCMAKE_BUILD_TYPE=Release'], { stdio: ['ignore', 'ignore', 'inherit'] });
  // Hyperscan's control exists only where libhyperscan is installed; the
  // suites then print its cells as missing.
  const known = spawnSync('cmake', ['--build', buildDir, '--target', 'help'], { encoding: 'utf8' }).stdout || '';
  const targets = suites.flatMap((suite) => TARGETS[suite])
    .filter((target) => target !== 'hyperscan_bench' || known.includes('hyperscan_bench'));
  if (targets.length > 0) {
    run('cmake', ['--build', buildDir, '--parallel', String(os.availableParallelism()), '--target', ...targets],
      { stdio: ['ignore', 'ignore', 'inherit'] });
  }
  return buildDir;
}

const load = () => os.loadavg().map((l) => l.toFixed(1)).join(' ');

// The machine as a reader can compare it with theirs: processor, threads,
// memory and system.
function machine() {
  const cpu = os.cpus()[0]?.model ?? 'unknown processor';
  let system = `${os.type()} ${os.release()}`;
  try {
    const pretty = /^PRETTY_NAME="?([^"\n]*)"?$/m.exec(fs.readFileSync('/etc/os-release', 'utf8'));
    if (pretty) system = `${pretty[1]}, ${system}`;
  } catch {}
  return `${cpu}, ${os.availableParallelism()} threads, ${Math.round(os.totalmem() / 2 ** 30)} GiB, ${system}`;
}

function git(...argv) {
  const r = spawnSync('git', argv, { cwd: root, encoding: 'utf8' });
  return r.status === 0 ? r.stdout.trim() : '';
}

// Runs one suite, its output both shown and kept; a suite that fails keeps
// its old section.
function runSuite(suite, buildDir) {
  const started = new Date();
  const loadBefore = load();
  const r = spawnSync(process.execPath, [path.join(__dirname, 'js', `${suite}.js`), ...options], {
    stdio: ['ignore', 'pipe', 'inherit'], encoding: 'utf8', maxBuffer: 1 << 28,
    env: { ...process.env, ZARVIK_BENCH_BUILD: buildDir },
  });
  process.stdout.write(r.stdout ?? '');
  if (r.status !== 0) throw new Error(`the ${suite} suite failed`);
  const minutes = ((Date.now() - started) / 60000).toFixed(0);
  const header = `Run ${started.toISOString().slice(0, 16).replace('T', ' ')} UTC (${minutes} min), ` +
    `\`npm run bench -- ${suite}${options.length ? ` ${options.join(' ')}` : ''}\`; Node ${process.version}; ` +
    `${machine()}; load average ${loadBefore} before, ${load()} after; ${built}.`;
  // The suites' own `###` headings sit under the page's `##` ones.
  return `<!-- bench:${suite} -->\n## ${TITLES[suite]}\n\n${header}\n\n${toMarkdown(r.stdout)}\n<!-- /bench:${suite} -->`;
}

// A suite prints Markdown tables and `###` headings between lines of plain
// text: the tables and headings stay as they are, each run of text lines is
// fenced so that its line breaks and alignment survive.
function toMarkdown(output) {
  const blocks = [];
  // Paths inside the checkout are written relative to it: the page names no
  // folder of the machine it was measured on.
  for (const line of output.trim().split(`${root}${path.sep}`).join('').split('\n')) {
    const kind = line.startsWith('|') ? 'table' : line.startsWith('#') ? 'heading' : line.trim() === '' ? 'blank' : 'text';
    const last = blocks[blocks.length - 1];
    if (last && last.kind === kind && kind !== 'heading') last.lines.push(line);
    else blocks.push({ kind, lines: [line] });
  }
  return blocks.filter((b) => b.kind !== 'blank')
    .map((b) => (b.kind === 'text' ? `\`\`\`text\n${b.lines.join('\n')}\n\`\`\`` : b.lines.join('\n')))
    .join('\n\n');
}

const TITLES = { aho: 'Matching (`aho`)', zip: 'Extraction (`zip`)', sig: 'Signatures (`sig`)' };
const INTRO = `# Performance

Written by \`npm run bench -- all\` (or one suite: \`npm run bench -- aho|zip|sig\`), which replaces each
suite's section below with what that run printed. Nothing here is edited by hand: every figure on a
section comes from the one run named at its top, of the commit named there. Run it with
\`scripts/with-node.sh npm run bench -- all\` from a checkout set up as in [development](development.md);
the first run installs the pinned peers (\`bench/package.json\`) and builds the native controls
(\`build-bench/\`), the Hyperscan one only where \`libhyperscan-dev\` is installed.

How to read it: every contestant runs in a fresh process and its answers or output are checked; the
peers run side by side in the same run and the suites print ratios, since absolute times on a shared
machine are noise (the load average before and after each suite is in its header). The \`zip\` suite
extracts into \`/dev/shm\` (tmpfs) when it exists, so it measures decoding and the writer, not a disk.

- \`aho\`: MB/s of a search that finds no match (W1-W3, W5), ns per call on short texts (W4), and the
  time and memory to build large pattern sets (W6); zarvik from JavaScript (strings, Buffers and
  64 KiB stream chunks), Hyperscan and zarvik's core called natively, the npm Aho–Corasick packages,
  and V8's RegExp. The floor is the binding's boundary work alone (argument, type check, UTF-8 copy,
  boolean), no search.
- \`zip\`: median wall time over interleaved rounds, peak RSS and the event loop's maximum delay, for
  every extraction form (\`viaBuffer\`, \`viaFile\`, their promise forms, one thread) against
  Info-ZIP \`unzip\`, 7-Zip \`7zz\`, \`bsdtar\` and the JavaScript peers, on one large file per
  compression method, many small files, and archives of many compressed files (\`multi-*\`), whose
  entries zarvik decodes on all cores ahead of its one writer.
- \`sig\`: operations per second, each cell 1 s in a fresh process, and the ratio to a native
  ceiling: the same OpenSSL calls in a C loop on the same number of threads, no JavaScript in
  between. "node cb" is node:crypto's callback form with \`UV_THREADPOOL_SIZE\` set to the thread
  count, "workers" a worker_threads pool calling node:crypto synchronously, "noble" @noble/curves
  and @noble/post-quantum.
`;

// Replaces the sections of the suites that ran, keeps the others.
function writePage(sections) {
  const old = fs.existsSync(page) ? fs.readFileSync(page, 'utf8') : '';
  const kept = Object.fromEntries(SUITES.map((suite) => {
    const found = new RegExp(`<!-- bench:${suite} -->[\\s\\S]*?<!-- /bench:${suite} -->`).exec(old);
    return [suite, sections[suite] ?? (found ? found[0] : null)];
  }));
  const body = SUITES.filter((suite) => kept[suite] !== null).map((suite) => kept[suite]).join('\n\n');
  fs.mkdirSync(path.dirname(page), { recursive: true });
  fs.writeFileSync(page, `${INTRO}\n${body}\n`);
  console.log(`\nwrote ${path.relative(process.cwd(), page)}`);
}

// The build measured: the checkout as it was when the run started.
const built = `commit ${git('rev-parse', '--short', 'HEAD') || 'unknown'}` +
  `${git('status', '--porcelain', '--untracked-files=no') ? ' with local changes' : ''}`;
const suites = named.length ? named : SUITES;
preparePeers();
const buildDir = buildNativeControls(suites);
const sections = {};
for (const suite of suites) {
  console.log(`\n## ${suite}\n`);
  sections[suite] = runSuite(suite, buildDir);
  // Written after each suite, so a long run that stops keeps what it measured.
  if (write) writePage(sections);
}
