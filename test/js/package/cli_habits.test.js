'use strict';
// The zarvik command where habits from unzip, grep and the GNU tools meet it:
// options anywhere, the current folder as destination, paths in OS errors,
// exit statuses by class, a progress line only on a terminal, and output cut
// by the reader.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { buildZip } = require('../zip/zip_writer.js');

const cli = path.resolve(__dirname, '../../../bin/zarvik.js');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'zarvik-cli3-'));
test.after(() => fs.rmSync(scratch, { recursive: true, force: true }));
const at = (...parts) => path.join(scratch, ...parts);

function zarvik(args, { input, cwd = scratch } = {}) {
  const r = spawnSync(process.execPath, [cli, ...args], { input, cwd, timeout: 60_000 });
  return { status: r.status, stdout: r.stdout.toString(), stderr: r.stderr.toString() };
}

// Two files and a directory, written by Info-ZIP.
fs.mkdirSync(at('src/sub'), { recursive: true });
fs.writeFileSync(at('src/a.txt'), 'alpha\n');
fs.writeFileSync(at('src/sub/b.txt'), 'beta\n'.repeat(1000));
assert.equal(spawnSync('zip', ['-qr', at('two.zip'), '.'], { cwd: at('src') }).status, 0);
fs.copyFileSync(at('two.zip'), at('-a.zip'));

test('options may come after the operands; -- ends them in every command', () => {
  const listed = zarvik(['list', at('two.zip'), '--json']);
  assert.equal(listed.status, 0, listed.stderr);
  assert.deepEqual(JSON.parse(listed.stdout).map((e) => e.name).sort(), ['a.txt', 'sub/', 'sub/b.txt']);
  fs.writeFileSync(at('patterns.txt'), 'beta\n');
  const found = zarvik(['match', at('patterns.txt'), at('src/sub/b.txt'), '-o']);
  assert.equal(found.stdout.split('\n')[0], '0:beta');
  const dashed = zarvik(['list', '--', '-a.zip']);
  assert.equal(dashed.status, 0, dashed.stderr);
  assert.match(dashed.stdout, / a\.txt\n/);
  // After --, "-o" is a file to search, not an option.
  fs.writeFileSync(at('-o'), 'beta');
  assert.equal(zarvik(['match', '-l', 'patterns.txt', '--', '-o']).stdout, '-o\n');
  assert.match(zarvik(['extract', '--help', 'x.zip']).stdout, /^Usage: zarvik extract /);
  assert.equal(zarvik(['list', '--', '--help']).status, 2);  // a file named --help, which is missing
  for (const args of [['list', 'x.zip', '--bogus'], ['match', '-x', 'p'], ['extract', 'x.zip', '-d'], ['list', '--json=1', 'x.zip']]) {
    const r = zarvik(args);
    assert.equal(r.status, 2, args.join(' '));
    assert.match(r.stderr, /^zarvik: (unknown option|option) .+\nRun 'zarvik --help' for usage\.\n$/, args.join(' '));
  }
});

test('zarvik alone prints the usage on standard error and exits 2', () => {
  const r = zarvik([]);
  assert.equal(r.status, 2);
  assert.equal(r.stdout, '');
  assert.match(r.stderr, /^Usage:\n  zarvik extract ARCHIVE \[NAME\.\.\.\] \[-d DEST\]/);
  assert.match(r.stderr, /Exit status:\n  0 .*\n  1 .*\n  2 .*\n  3 .*\n(.*\n)*  6 /);
});

test('extract writes into the current folder unless -d names one; NAME operands are refused, not taken as DEST', () => {
  fs.mkdirSync(at('here'));
  const r = zarvik(['extract', at('two.zip')], { cwd: at('here') });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stderr, '');  // no progress line on a pipe
  assert.equal(fs.readFileSync(at('here/sub/b.txt'), 'utf8'), 'beta\n'.repeat(1000));
  assert.equal(zarvik(['extract', '-q', '-d', at('there'), at('two.zip')]).status, 0);
  assert.equal(fs.readFileSync(at('there/a.txt'), 'utf8'), 'alpha\n');
  const old = zarvik(['extract', at('two.zip'), at('old-form')]);
  assert.equal(old.status, 2);
  assert.match(old.stderr, /^zarvik: extract: no entry matches ".*old-form"/);
  assert.equal(fs.existsSync(at('old-form')), false);
});

test('a failed extraction names the path of its OS error and exits with its class', () => {
  fs.writeFileSync(at('a-file'), 'not a folder');
  fs.writeFileSync(at('not.zip'), 'plain text');
  fs.writeFileSync(at('escape.zip'), buildZip([{ name: 'ok.txt', content: 'ok' }, { name: '../../evil.txt', content: 'x' }]));
  const bad = buildZip([{ name: 'bad', content: 'b' }]);
  bad.writeUInt32LE(1, bad.lastIndexOf(Buffer.from('PK\x01\x02')) + 16);  // the central CRC-32
  fs.writeFileSync(at('bad-crc.zip'), bad);
  const cases = [
    [[at('two.zip'), '-d', '/proc/forbidden/x'], 6,
      'zarvik: /proc/forbidden: Failed to extract zip archive: i/o error: No such file or directory (os error 2) (InvalidArg)\n'],
    [[at('two.zip'), '-d', at('a-file')], 6, `zarvik: ${at('a-file')}: DEST is not a directory\n`],
    [[at('missing.zip'), '-d', at('o1')], 3,
      `zarvik: ${at('missing.zip')}: Failed to open zip archive: i/o error: No such file or directory (os error 2) (InvalidArg)\n`],
    [[at('not.zip'), '-d', at('o2')], 3, 'zarvik: Failed to open zip archive: invalid Zip archive: Could not find EOCD (InvalidArg)\n'],
    [[at('bad-crc.zip'), '-d', at('o3')], 4, 'zarvik: entry "bad": Failed to extract zip archive: i/o error: Invalid checksum (InvalidArg)\n'],
    [[at('escape.zip'), '-d', at('o4')], 5,
      'zarvik: entry "../../evil.txt": Failed to extract zip archive: invalid Zip archive: Invalid file path (InvalidArg)\n'],
  ];
  for (const [args, status, stderr] of cases) {
    const r = zarvik(['extract', ...args]);
    assert.equal(r.stderr, stderr, args.join(' '));
    assert.equal(r.status, status, args.join(' '));
  }
  // An entry's own OS error names the file under DEST.
  fs.mkdirSync(at('o5/a.txt'), { recursive: true });
  const blocked = zarvik(['extract', at('two.zip'), '-d', at('o5')]);
  assert.equal(blocked.status, 6);
  assert.match(blocked.stderr, /^zarvik: entry "a\.txt": \S*o5\/a\.txt: Failed to extract zip archive: i\/o error: Is a directory \(os error 21\)/);
});

test('match -c counts per file, -r walks directories as grep -r does', () => {
  fs.mkdirSync(at('tree/deep'), { recursive: true });
  fs.writeFileSync(at('tree/one.txt'), 'token token\n');
  fs.writeFileSync(at('tree/deep/two.txt'), 'a token\n');
  fs.writeFileSync(at('tree/none.txt'), 'nothing\n');
  fs.symlinkSync(at('tree/one.txt'), at('tree/link.txt'));  // skipped inside the walk
  assert.equal(spawnSync('mkfifo', [at('tree/fifo')]).status, 0);  // skipped: it would block
  fs.writeFileSync(at('token.txt'), 'token\n');
  const counted = zarvik(['match', '-rc', at('token.txt'), at('tree')]);
  assert.equal(counted.status, 0, counted.stderr);
  assert.equal(counted.stdout, `${at('tree/deep/two.txt')}:1\n${at('tree/none.txt')}:0\n${at('tree/one.txt')}:2\n`);
  const single = zarvik(['match', '-c', at('token.txt'), at('tree/one.txt')]);
  assert.equal(single.stdout, '2\n');
  assert.equal(zarvik(['match', '-c', at('token.txt'), at('tree/none.txt')]).status, 1);
  // -r with no FILE walks the current folder.
  const here = zarvik(['match', '-l', '-r', at('token.txt')], { cwd: at('tree') });
  assert.equal(here.stdout, 'deep/two.txt\none.txt\n');
  const dir = zarvik(['match', at('token.txt'), at('tree')]);
  assert.equal(dir.status, 2);
  assert.equal(dir.stderr, `zarvik: ${at('tree')}: Is a directory (-r searches it)\n`);
  assert.equal(zarvik(['match', '-c', '-o', at('token.txt'), at('tree/one.txt')]).status, 2);
});

// Runs the command on a pseudo-terminal (python3's pty module) and returns
// what the terminal showed.
function onTerminal(args) {
  const script = 'import os, pty, sys; sys.exit(os.waitstatus_to_exitcode(pty.spawn(sys.argv[1:])))';
  const r = spawnSync('python3', ['-c', script, process.execPath, cli, ...args], { cwd: scratch, input: '', timeout: 60_000 });
  return { status: r.status, shown: r.stdout.toString() };
}

test('extract draws a progress line on a terminal only; -q silences it', () => {
  const many = Array.from({ length: 300 }, (_, i) => ({ name: `f/${i}.txt`, content: 'x'.repeat(i) }));
  fs.writeFileSync(at('many.zip'), buildZip(many));
  fs.writeFileSync(at('not-a.zip'), 'plain text');
  const shown = onTerminal(['extract', at('many.zip'), '-d', at('tty-out')]);
  assert.equal(shown.status, 0, shown.shown);
  const total = many.reduce((sum, e) => sum + e.content.length, 0);
  assert.match(shown.shown, new RegExp(`\r${at('many.zip').replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')}: 0/300 entries, 0 B of 43\\.8 KiB written`));
  assert.match(shown.shown, /: 300\/300 entries, 43\.8 KiB of 43\.8 KiB written\u001b\[K\r?\n$/);
  assert.equal(total, 44850);
  assert.equal(fs.readdirSync(at('tty-out/f')).length, 300);
  const quiet = onTerminal(['extract', '-q', at('many.zip'), '-d', at('tty-quiet')]);
  assert.equal(quiet.status, 0);
  assert.equal(quiet.shown, '');
  const piped = zarvik(['extract', at('many.zip'), '-d', at('piped')]);
  assert.equal(piped.stderr, '');
  // On a terminal too, a bad archive exits with its class, the error on a line of its own.
  const bad = onTerminal(['extract', at('not-a.zip'), '-d', at('tty-bad')]);
  assert.equal(bad.status, 3);
  assert.match(bad.shown, /^zarvik: Failed to open zip archive: invalid Zip archive: Could not find EOCD \(InvalidArg\)\r?\n$/);
});

// Runs `zarvik ARGS | head -1` in bash; returns zarvik's own status and
// standard error.
function cutAfterOneLine(args) {
  const quoted = args.map((a) => `'${a.replace(/'/g, "'\\''")}'`).join(' ');
  const command = `"$0" '${cli}' ${quoted} 2>'${at('cut-stderr')}' | head -1 >/dev/null; exit "\${PIPESTATUS[0]}"`;
  const r = spawnSync('bash', ['-c', command, process.execPath], { cwd: scratch, timeout: 60_000 });
  return { status: r.status, stderr: fs.readFileSync(at('cut-stderr'), 'utf8') };
}

test('a closed output pipe ends the command quietly with the status it had', () => {
  // Far more output than a pipe holds, so that writes meet the closed end.
  const entries = Array.from({ length: 4000 }, (_, i) => ({ name: `folder/${'n'.repeat(60)}-${i}`, content: '' }));
  fs.writeFileSync(at('big.zip'), buildZip(entries));
  fs.writeFileSync(at('x.txt'), 'x\n');
  fs.writeFileSync(at('xs.txt'), 'x'.repeat(200_000));
  fs.writeFileSync(at('ys.txt'), 'y');
  const files = Array.from({ length: 3000 }, () => 'ys.txt');
  for (const [args, status] of [
    [['list', 'big.zip'], 0],
    [['list', '--json', 'big.zip'], 0],
    [['match', '-o', 'x.txt', 'xs.txt'], 0],
    [['match', '-c', 'x.txt', ...files], 1],
  ]) {
    const r = cutAfterOneLine(args);
    assert.deepEqual(r, { status, stderr: '' }, args.slice(0, 3).join(' '));
  }
});

// The files an extraction left, relative to its destination.
function filesUnder(dir) {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true, recursive: true })) {
    if (entry.isFile()) out.push(path.relative(dir, path.join(entry.parentPath, entry.name)));
  }
  return out.sort();
}

test('extract NAME... picks entries as unzip does: exact names and shell patterns; --strip-components', () => {
  const cases = [
    [['a.txt'], ['a.txt']],
    [['sub/*'], ['sub/b.txt']],
    [['*.txt'], ['a.txt', 'sub/b.txt']], // * matches across /, as in unzip
    [['?.txt'], ['a.txt']],
    [['[ab].txt', 'sub/b.txt'], ['a.txt', 'sub/b.txt']],
    [['[!a]*'], ['sub/b.txt']],
    [['--strip-components', '1'], ['b.txt']],
    [['sub/b.txt', '--strip-components=1'], ['b.txt']],
  ];
  for (const [args, files] of cases) {
    const dest = fs.mkdtempSync(at('pick-'));
    const r = zarvik(['extract', at('two.zip'), ...args, '-d', dest]);
    assert.equal(r.status, 0, `${args}: ${r.stderr}`);
    assert.deepEqual(filesUnder(dest), files, args.join(' '));
  }
  // A NAME that matches nothing is an error before anything is written.
  const dest = at('pick-none');
  const none = zarvik(['extract', at('two.zip'), 'a.txt', 'missing*', '-d', dest]);
  assert.equal(none.status, 2);
  assert.match(none.stderr, /no entry matches "missing\*"/);
  assert.equal(fs.existsSync(dest), false);
  assert.equal(zarvik(['extract', at('two.zip'), '--strip-components', '-1', '-d', dest]).status, 2);
});

test('cat writes one entry to standard output, and stops quietly when the reader does', () => {
  const r = zarvik(['cat', at('two.zip'), 'sub/b.txt']);
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout, 'beta\n'.repeat(1000));
  const missing = zarvik(['cat', at('two.zip'), 'nope']);
  assert.notEqual(missing.status, 0);
  assert.match(missing.stderr, /specified file not found in archive/);
  assert.equal(zarvik(['cat', at('two.zip')]).status, 2);
  const cut = spawnSync('sh', ['-c', `"${process.execPath}" "${cli}" cat "${at('two.zip')}" sub/b.txt | head -1`], { encoding: 'utf8' });
  assert.equal(cut.stdout, 'beta\n');
  assert.equal(cut.stderr, '');
});
