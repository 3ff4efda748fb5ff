#!/usr/bin/env node
'use strict';
// zarvik's command-line tool. Options may come anywhere among the operands
// (`--` ends them), as the GNU tools read them. Exit status: 0 success (a
// match, a valid signature), 1 a negative answer (no match, a signature that
// does not verify), 2 a usage or input error, 3-6 a failed extraction by
// class (EXTRACT_STATUS).
const fs = require('node:fs');
const path = require('node:path');

const USAGE = `Usage:
  zarvik extract ARCHIVE [NAME...] [-d DEST] [-q] [--strip-components N]
                                                   extract a ZIP archive (or the entries NAME...) into
                                                   DEST (default: the current folder, created if missing)
  zarvik cat ARCHIVE NAME                          write one entry's data to standard output
  zarvik list [--json] ARCHIVE                     list the entries of a ZIP archive without extracting
  zarvik match [-l|-o|-c] [-r] PATTERNS_FILE [FILE...]
                                                   exit 0 if any line of PATTERNS_FILE occurs in a FILE
                                                   (or in standard input when no FILE is given), else 1
  zarvik sign --alg ALG --key KEY FILE [--out SIG] sign FILE with a PKCS#8 private key (PEM or DER);
                                                   the signature goes to SIG, or to standard output
  zarvik verify --alg ALG --key PUB --sig SIG FILE check SIG over FILE with a SubjectPublicKeyInfo key
                                                   (PEM or DER); exit 0 if valid, 1 if not
  zarvik COMMAND --help                            help for one command
  zarvik --help | --version

Options may come before, between or after the operands; -- ends them.
ALG is one of Mldsa44, Eddsa, Rsa2048_8192. Wherever a file is read, - reads standard input.

Exit status:
  0  success (extracted, listed, a match, a valid signature)
  1  no match, or a signature that does not verify
  2  usage or input error (also: an archive that list cannot read)
  3  extract: the archive cannot be read or is not a usable ZIP archive
  4  extract: an entry's data cannot be decoded (bad checksum, corrupt data,
     unsupported method, password needed)
  5  extract: an entry refused because its name or a link would lead outside DEST
  6  extract: writing under DEST failed (an operating-system error, or DEST is
     not a directory)
A closed output pipe (zarvik list ... | head -1) ends a command quietly, with
the status it had so far.`;

// Per-command help, printed by `zarvik COMMAND --help`.
const COMMAND_HELP = {
  extract: `Usage: zarvik extract ARCHIVE [NAME...] [-d DEST] [-q] [--strip-components N]

Extracts the ZIP archive ARCHIVE (- for standard input) into the directory
DEST, the current folder by default, which is created if missing. Nothing is
written outside DEST. A file ARCHIVE is read by offset, never loaded whole.
On a terminal a progress line on standard error counts the entries done and
the bytes written; -q silences it. A failure names its entry, and the path
of an operating-system error.

  -d DEST, --dest DEST   the destination directory
  -q, --quiet            no progress line
  --strip-components N   drop the first N parts of every name (as tar does);
                         an entry left with no parts is skipped

Operands after ARCHIVE choose the entries to extract, as unzip reads them: an
exact entry name, or a shell-style pattern when it holds *, ? or [ (* and ?
match any characters, / included; [abc], [a-z] and [!abc] one of a set). The
names are matched before --strip-components. A NAME that matches no entry is
an error (status 2), and nothing is written.

Exit status: 0 extracted, 2 usage error, 3 the archive cannot be read or is
not a usable ZIP, 4 an entry's data cannot be decoded, 5 an entry refused for
leading outside DEST, 6 writing under DEST failed or DEST is not a directory.`,
  list: `Usage: zarvik list [--json] ARCHIVE

Prints one line per entry of the ZIP archive ARCHIVE, in directory order:
kind (- file, d directory, l link), mode, declared size, modification time
and name; with --json, the entries as a JSON array. Writes nothing.
Exit status: 0 listed (also when the reader closes the output early),
2 usage error or a bad archive.`,
  match: `Usage: zarvik match [-l | -o | -c] [-r] PATTERNS_FILE [FILE...]

Each line of PATTERNS_FILE is a literal pattern (a final line ending adds no
pattern; CR LF endings are accepted). The FILEs (standard input when none is
given, or for -) are searched as bytes, streamed in fixed memory.

  (no option)                 print nothing; stop at the first match
  -l, --files-with-matches    print the name of each FILE that has a match
  -o, --only-matching         print each match as [FILE:]OFFSET:PATTERN, OFFSET
                              in bytes from the start of the FILE; leftmost
                              matches, not overlapping, the earlier-listed
                              pattern first where several start at one offset
  -c, --count                 print [FILE:]COUNT for each FILE, COUNT the
                              number of matches -o would print
  -r, --recursive             search each directory FILE and everything below
                              it (the current folder when no FILE is given);
                              links and special files met inside are skipped

FILE: is printed when more than one FILE is searched.
Exit status: 0 some FILE has a match, 1 none has, 2 usage or input error.`,
  sign: `Usage: zarvik sign --alg ALG --key KEY FILE [--out SIG]

Signs FILE (- for standard input) with the PKCS#8 private key KEY (PEM or
DER; - for standard input). The signature goes to SIG, or to standard output.
ALG is one of Mldsa44, Eddsa, Rsa2048_8192.
Exit status: 0 signed, 2 usage or input error (a key error prints a hint).`,
  verify: `Usage: zarvik verify --alg ALG --key PUB --sig SIG FILE

Checks the signature SIG over FILE with the SubjectPublicKeyInfo key PUB (PEM
or DER). Any one of PUB, SIG and FILE may be - for standard input.
ALG is one of Mldsa44, Eddsa, Rsa2048_8192.
Exit status: 0 valid, 1 does not verify, 2 usage or input error.`,
};

// The options of each command: spelling -> [name, takes a value].
const HELP_OPTIONS = { '-h': ['help', false], '--help': ['help', false] };
const OPTIONS = {
  extract: {
    '-d': ['dest', true], '--dest': ['dest', true], '-q': ['quiet', false], '--quiet': ['quiet', false],
    '--strip-components': ['strip-components', true],
  },
  list: { '--json': ['json', false] },
  cat: {},
  match: {
    '-l': ['files-with-matches', false], '--files-with-matches': ['files-with-matches', false],
    '-o': ['only-matching', false], '--only-matching': ['only-matching', false],
    '-c': ['count', false], '--count': ['count', false],
    '-r': ['recursive', false], '--recursive': ['recursive', false],
  },
  sign: { '--alg': ['alg', true], '--key': ['key', true], '--out': ['out', true] },
  verify: { '--alg': ['alg', true], '--key': ['key', true], '--sig': ['sig', true] },
};

// A failed extraction's exit status, one per class of failure.
const EXTRACT_STATUS = { archive: 3, data: 4, refused: 5, destination: 6 };

class UsageError extends Error {}

// Raised with the exit status a failure has, other than 2.
function withStatus(error, status) {
  if (error !== null && typeof error === 'object') error.exitStatus = status;
  return error;
}

function fail(error) {
  const code = error && typeof error.code === 'string' ? ` (${error.code})` : '';
  const text = error instanceof Error ? error.message : String(error);
  // An operating-system error names the path it concerns, unless its message
  // does already (as node:fs errors' do).
  const where = error && typeof error.path === 'string' && !text.includes(`'${error.path}'`) ? `${error.path}: ` : '';
  process.stderr.write(`zarvik: ${failingEntry(error)}${where}${text}${code}\n`);
  if (error && typeof error.hint === 'string') process.stderr.write(`hint: ${error.hint}\n`);
  if (error instanceof UsageError) process.stderr.write("Run 'zarvik --help' for usage.\n");
  process.exit(error && Number.isInteger(error.exitStatus) ? error.exitStatus : 2);
}

// What the command exits with if its output is cut (the reader closed the
// pipe): the answer it had so far.
let statusIfOutputCut = 0;
process.stdout.on('error', (error) => {
  if (error.code === 'EPIPE') process.exit(statusIfOutputCut);
  fail(error);
});

// ---- ZIP: extract and list ----

// An extraction failure names its entry; JSON quoting keeps a name with line
// breaks or control characters on the error's one line.
function failingEntry(error) {
  return error && typeof error.entry === 'string' ? `entry ${JSON.stringify(error.entry)}: ` : '';
}

// A file archive is read by offset from its file, never loaded whole;
// standard input (-) can only be read into memory first.
async function extractCommand(zarvik, rest) {
  const { options, operands } = parse(rest, OPTIONS.extract);
  if (operands.length < 1) throw new UsageError('extract takes ARCHIVE');
  const [archive, ...names] = operands;
  let stripComponents;
  if (options['strip-components'] !== undefined) {
    stripComponents = Number(options['strip-components']);
    if (!/^\d+$/.test(options['strip-components']) || !Number.isSafeInteger(stripComponents)) {
      throw new UsageError('--strip-components takes a non-negative whole number');
    }
  }
  const destination = options.dest ?? '.';
  let found = null;
  try {
    found = fs.statSync(destination);
  } catch (error) {
    if (error.code !== 'ENOENT') throw withStatus(error, EXTRACT_STATUS.destination);
  }
  if (found !== null && !found.isDirectory()) {
    throw withStatus(Object.assign(new Error('DEST is not a directory'), { path: destination }), EXTRACT_STATUS.destination);
  }
  const source = archive === '-' ? readInput(archive) : archive;
  const reader = zarvik.ZipReader.withDestinationPath(destination);
  let progress = null;
  try {
    const extractOptions = {};
    if (stripComponents !== undefined) extractOptions.stripComponents = stripComponents;
    if (names.length > 0) {
      // Every NAME must match an entry, as unzip insists; known before
      // anything is written.
      const matchers = names.map(nameMatcher);
      const entries = await zarvik.ZipReader.listEntries(source);
      const unmatched = names.filter((name, i) => !entries.some((entry) => matchers[i](entry.name)));
      if (unmatched.length > 0) {
        throw new UsageError(`extract: no entry matches ${unmatched.map((n) => JSON.stringify(n)).join(', ')}`);
      }
      extractOptions.filter = (entry) => matchers.some((matches) => matches(entry.name));
    }
    // The listing that counts the entries fails as opening the archive does.
    if (!options.quiet && process.stderr.isTTY) {
      progress = await startProgress(zarvik, source, archive, extractOptions.filter);
      extractOptions.onEntry = progress.onEntry;
    }
    await (archive === '-' ? reader.viaBuffer(source, extractOptions) : reader.viaFile(source, extractOptions));
  } catch (error) {
    if (progress !== null) progress.stop();
    if (error instanceof UsageError) throw error;
    throw withStatus(error, extractFailureClass(error, archive));
  }
  if (progress !== null) progress.finish();
  return 0;
}

// An operand of extract as unzip reads it: the exact name, or a shell-style
// pattern when it holds *, ? or [ (which match across / as unzip's do).
function nameMatcher(operand) {
  if (!/[*?[]/.test(operand)) return (name) => name === operand;
  let source = '';
  for (let i = 0; i < operand.length; i++) {
    const c = operand[i];
    if (c === '*') source += '.*';
    else if (c === '?') source += '.';
    else if (c === '[') {
      const close = operand.indexOf(']', i + 2);
      if (close < 0) {
        source += '\\[';
        continue;
      }
      let set = operand.slice(i + 1, close);
      const negated = set[0] === '!' || set[0] === '^';
      if (negated) set = set.slice(1);
      source += `[${negated ? '^' : ''}${set.replace(/[\\\]^]/g, '\\$&')}]`;
      i = close;
    } else source += c.replace(/[.+^${}()|\\\]]/g, '\\$&');
  }
  const pattern = new RegExp(`^${source}$`, 's');
  return (name) => pattern.test(name);
}

// zarvik cat ARCHIVE NAME: the entry's bytes, decoded as they are read, to
// standard output (unzip -p).
async function catCommand(zarvik, rest) {
  const { operands } = parse(rest, OPTIONS.cat);
  if (operands.length !== 2) throw new UsageError('cat takes ARCHIVE and NAME');
  const [archive, name] = operands;
  const source = archive === '-' ? readInput(archive) : archive;
  const { openEntry } = require(path.join(__dirname, '..', 'lib', 'stream.js'));
  const { pipeline } = require('node:stream/promises');
  try {
    await pipeline(openEntry(source, name), process.stdout);
  } catch (error) {
    if (error && error.code === 'EPIPE') return statusIfOutputCut;
    throw withStatus(error, extractFailureClass(error, archive));
  }
  return 0;
}

function extractFailureClass(error, archive) {
  const message = error instanceof Error ? error.message : '';
  if (message.startsWith('Failed to open zip archive')) return EXTRACT_STATUS.archive;
  if (/Invalid file path|Symlink is not inherently safe|Extraction followed a symlink too deep/.test(message)) {
    return EXTRACT_STATUS.refused;
  }
  // An operating-system error: reading the archive, or writing under DEST.
  if (typeof error.errno === 'number') {
    return error.path === archive ? EXTRACT_STATUS.archive : EXTRACT_STATUS.destination;
  }
  if (message.startsWith('Failed to extract zip archive')) return EXTRACT_STATUS.data;
  return 2;
}

// The progress line, as 7-Zip draws it: rewritten in place on standard error
// at most ten times a second, then left showing the totals. Entries are
// reported as they start, with the bytes the extraction had written by then,
// so the entries done are those before the latest.
async function startProgress(zarvik, source, archive, chosen) {
  const entries = (await zarvik.ZipReader.listEntries(source)).filter((entry) => chosen === undefined || chosen(entry));
  const total = entries.length;
  const totalBytes = entries.reduce((sum, entry) => sum + (entry.kind === 'file' ? entry.size : 0), 0);
  let started = 0;
  let written = 0;
  let drawn = 0;
  const draw = (done, bytes) => {
    drawn = Date.now();
    process.stderr.write(`\r${archive}: ${done}/${total} entries, ${formatBytes(bytes)} of ${formatBytes(totalBytes)} written\u001b[K`);
  };
  draw(0, 0);
  return {
    onEntry({ bytesWritten }) {
      started++;
      written = bytesWritten;
      if (Date.now() - drawn >= 100) draw(started - 1, written);
    },
    finish() {
      draw(total, Math.max(written, totalBytes));
      process.stderr.write('\n');
    },
    stop() {
      process.stderr.write('\n');
    },
  };
}

function formatBytes(bytes) {
  if (bytes < 1024) return `${bytes} B`;
  const units = ['KiB', 'MiB', 'GiB', 'TiB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value.toFixed(1)} ${units[unit]}`;
}

function printableName(name) {
  return /[\u0000-\u001f\u007f]/.test(name) ? JSON.stringify(name) : name;
}

// One line per entry, in directory order: kind, mode, size, modification
// time and name (or a JSON array with --json).
async function listCommand(zarvik, rest) {
  const { options, operands } = parse(rest, OPTIONS.list);
  if (operands.length !== 1) throw new UsageError('list takes one ARCHIVE');
  const source = operands[0] === '-' ? readInput('-') : operands[0];
  const entries = await zarvik.ZipReader.listEntries(source);
  if (options.json) {
    process.stdout.write(`${JSON.stringify(entries, null, 2)}\n`);
    return 0;
  }
  const kinds = { file: '-', directory: 'd', symlink: 'l' };
  const lines = entries.map((e) => {
    const mode = e.mode === null ? '----' : (e.mode & 0o7777).toString(8).padStart(4, '0');
    const when = e.mtime === null ? '-------------------' : e.mtime.toISOString().slice(0, 19).replace('T', ' ');
    return `${kinds[e.kind]} ${mode} ${String(e.size).padStart(12)} ${when} ${printableName(e.name)}${e.encrypted ? ' (encrypted)' : ''}`;
  });
  if (lines.length > 0) process.stdout.write(`${lines.join('\n')}\n`);
  return 0;
}

// Options anywhere among the operands, as getopt_long permutes them: `--`
// ends them, `-` alone is an operand, short switches may be bundled (-rc),
// and a value follows its option (-d DEST, -dDEST, --dest DEST, --dest=DEST).
function parse(argv, spec) {
  const known = { ...spec, ...HELP_OPTIONS };
  const options = {};
  const operands = [];
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--') {
      operands.push(...argv.slice(i + 1));
      break;
    }
    if (arg === '-' || !arg.startsWith('-')) {
      operands.push(arg);
    } else if (arg.startsWith('--')) {
      const equals = arg.indexOf('=');
      const spelled = equals < 0 ? arg : arg.slice(0, equals);
      if (!Object.hasOwn(known, spelled)) throw new UsageError(`unknown option ${spelled}`);
      const [name, takesValue] = known[spelled];
      if (!takesValue) {
        if (equals >= 0) throw new UsageError(`option ${spelled} takes no value`);
        options[name] = true;
      } else if (equals >= 0) {
        options[name] = arg.slice(equals + 1);
      } else {
        if (i + 1 >= argv.length) throw new UsageError(`option ${spelled} needs a value`);
        options[name] = argv[++i];
      }
    } else {
      for (let j = 1; j < arg.length; j++) {
        const spelled = `-${arg[j]}`;
        if (!Object.hasOwn(known, spelled)) throw new UsageError(`unknown option ${spelled}`);
        const [name, takesValue] = known[spelled];
        if (!takesValue) {
          options[name] = true;
          continue;
        }
        if (j + 1 < arg.length) options[name] = arg.slice(j + 1);
        else if (i + 1 < argv.length) options[name] = argv[++i];
        else throw new UsageError(`option ${spelled} needs a value`);
        break;
      }
    }
  }
  return { options, operands };
}

// `--help` or `-h` among a command's options (before any `--`).
function asksForHelp(argv) {
  const end = argv.indexOf('--');
  return (end < 0 ? argv : argv.slice(0, end)).some((arg) => arg === '--help' || arg === '-h');
}

// Reads a file, or standard input for -, which can be read only once.
let stdinTaken = false;
function readInput(file) {
  if (file !== '-') return fs.readFileSync(file);
  if (stdinTaken) throw new UsageError('standard input (-) can be read only once');
  stdinTaken = true;
  // Through its descriptor: it may be a pipe or a socket, which cannot be
  // opened again by name.
  return fs.readFileSync(0);
}

function oneStdin(...files) {
  if (files.filter((file) => file === '-').length > 1) throw new UsageError('standard input (-) can be read only once');
}

function readKey(file) {
  const bytes = readInput(file);
  const text = bytes.toString('latin1');
  return text.includes('-----BEGIN ') ? { pem: bytes.toString('utf8') } : { der: bytes };
}

function need(options, ...names) {
  for (const name of names) if (options[name] === undefined) throw new UsageError(`missing --${name}`);
}

async function main() {
  const [command, ...rest] = process.argv.slice(2);
  if (command === undefined) {
    // As getopt tools do with no operands: usage where errors go, status 2.
    process.stderr.write(`${USAGE}\n`);
    return 2;
  }
  if (command === '--help' || command === '-h' || command === 'help') {
    process.stdout.write(`${USAGE}\n`);
    return 0;
  }
  if (command === '--version' || command === '-V' || command === 'version') {
    process.stdout.write(`${require(path.join(__dirname, '..', 'package.json')).version}\n`);
    return 0;
  }
  if (Object.hasOwn(COMMAND_HELP, command) && asksForHelp(rest)) {
    process.stdout.write(`${COMMAND_HELP[command]}\n`);
    return 0;
  }
  const zarvik = require(path.join(__dirname, '..', 'lib', 'promises.js'));
  switch (command) {
    case 'extract':
      return extractCommand(zarvik, rest);
    case 'list':
      return listCommand(zarvik, rest);
    case 'cat':
      return catCommand(zarvik, rest);
    case 'match':
      return match(zarvik, rest);
    case 'sign': {
      const { options, operands: positional } = parse(rest, OPTIONS.sign);
      need(options, 'alg', 'key');
      if (positional.length !== 1) throw new UsageError('sign takes one FILE');
      oneStdin(options.key, positional[0]);
      const key = readKey(options.key);
      const signer = key.pem !== undefined ? zarvik.Signer.fromPkcs8Pem(options.alg, key.pem)
        : zarvik.Signer.fromPkcs8Der(options.alg, key.der);
      zarvik.init(0);
      const signature = await signer.signRaw(readInput(positional[0]));
      if (options.out !== undefined) fs.writeFileSync(options.out, signature);
      else process.stdout.write(signature);
      return 0;
    }
    case 'verify': {
      const { options, operands: positional } = parse(rest, OPTIONS.verify);
      need(options, 'alg', 'key', 'sig');
      if (positional.length !== 1) throw new UsageError('verify takes one FILE');
      oneStdin(options.key, options.sig, positional[0]);
      const key = readKey(options.key);
      const verifier = key.pem !== undefined ? zarvik.Verifier.fromSpkiPem(options.alg, key.pem)
        : zarvik.Verifier.fromSpkiDer(options.alg, key.der);
      zarvik.init(0);
      const valid = await verifier.verifyRaw(readInput(options.sig), readInput(positional[0]));
      statusIfOutputCut = valid ? 0 : 1;
      process.stdout.write(valid ? 'Signature OK\n' : 'Signature does not verify\n');
      return valid ? 0 : 1;
    }
    default:
      throw new UsageError(`unknown command '${command}'`);
  }
}

// ---- match ----

// The files below `dir`, in name order, as grep -r walks: links and special
// files met inside are skipped (a FIFO would block the walk).
function* walk(dir) {
  const entries = fs.readdirSync(dir, { withFileTypes: true }).sort((x, y) => (x.name < y.name ? -1 : x.name > y.name ? 1 : 0));
  for (const entry of entries) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) yield* walk(full);
    else if (entry.isFile()) yield full;
  }
}

// The files an operand names: itself, or with -r every file below a directory.
function* inputsOf(operand, recursive) {
  if (operand === '-') {
    yield operand;
    return;
  }
  const stat = fs.statSync(operand);
  if (!stat.isDirectory()) yield operand;
  else if (recursive) yield* walk(operand);
  else throw Object.assign(new Error('Is a directory (-r searches it)'), { path: operand });
}

async function match(zarvik, args) {
  const { options, operands } = parse(args, OPTIONS.match);
  if (operands.length < 1) throw new UsageError('match takes PATTERNS_FILE');
  const outputs = ['files-with-matches', 'only-matching', 'count'].filter((name) => options[name]);
  if (outputs.length > 1) throw new UsageError('-l, -o and -c exclude each other');
  const recursive = options.recursive === true;
  const [patternsFile, ...files] = operands;
  // One pattern per line, as grep -F -f reads them: a final line ending
  // adds no pattern, CR LF endings are accepted.
  const lines = readInput(patternsFile).toString('utf8').split('\n');
  if (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
  const patterns = lines.map((line) => line.replace(/\r$/, ''));
  const matcher = zarvik.AhoCorasick.withPatterns(patterns);
  const stream = require(path.join(__dirname, '..', 'lib', 'stream.js'));
  const named = files.length > 0 ? files : [recursive ? '.' : '-'];
  if (named.filter((file) => file === '-').length + (patternsFile === '-' ? 1 : 0) > 1) {
    throw new UsageError('standard input (-) can be read only once');
  }
  // Every operand is looked at before any is searched, so that a missing
  // one or an unasked-for directory fails before output starts.
  const directories = named.filter((file) => file !== '-' && fs.statSync(file).isDirectory());
  if (!recursive && directories.length > 0) {
    throw Object.assign(new Error('Is a directory (-r searches it)'), { path: directories[0] });
  }
  const prefixed = named.length > 1 || directories.length > 0;
  const open = (file) => (file === '-' ? process.stdin : fs.createReadStream(file));
  const name = (file) => (file === '-' ? '(standard input)' : file);
  let any = false;
  for (const operand of named) {
    for (const file of inputsOf(operand, recursive)) {
      const prefix = prefixed ? `${name(file)}:` : '';
      if (options['only-matching']) {
        for await (const m of stream.scan(matcher, open(file))) {
          any = true;
          statusIfOutputCut = 0;
          process.stdout.write(`${prefix}${m.start}:${patterns[m.pattern]}\n`);
        }
      } else if (options.count) {
        let count = 0;
        for await (const m of stream.scan(matcher, open(file))) if (m) count++;
        if (count > 0) any = true;
        statusIfOutputCut = any ? 0 : 1;
        process.stdout.write(`${prefix}${count}\n`);
      } else if (await stream.isMatch(matcher, open(file))) {
        any = true;
        if (!options['files-with-matches']) return 0;
        process.stdout.write(`${name(file)}\n`);
      }
    }
  }
  return any ? 0 : 1;
}

main().then((status) => { process.exitCode = status; }, fail);
