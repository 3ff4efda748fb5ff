#!/usr/bin/env node
'use strict';
// zarvik's command-line tool. Exit status: 0 success (a match, a valid
// signature), 1 a negative answer (no match, a signature that does not
// verify), 2 a usage or input error.
const fs = require('node:fs');
const path = require('node:path');

const USAGE = `Usage:
  zarvik extract ARCHIVE DEST                      extract a ZIP archive into DEST (created if missing)
  zarvik list [--json] ARCHIVE                     list the entries of a ZIP archive without extracting
  zarvik match [-l|-o] PATTERNS_FILE [FILE...]     exit 0 if any line of PATTERNS_FILE occurs in a FILE
                                                   (or in standard input when no FILE is given), else 1
  zarvik sign --alg ALG --key KEY FILE [--out SIG] sign FILE with a PKCS#8 private key (PEM or DER);
                                                   the signature goes to SIG, or to standard output
  zarvik verify --alg ALG --key PUB --sig SIG FILE check SIG over FILE with a SubjectPublicKeyInfo key
                                                   (PEM or DER); exit 0 if valid, 1 if not
  zarvik COMMAND --help                            help for one command
  zarvik --help | --version

ALG is one of Mldsa44, Eddsa, Rsa2048_8192. Wherever a file is read, - reads standard input.
Exit status: 0 success, 1 no match or invalid signature, 2 usage or input error.`;

// Per-command help, printed by `zarvik COMMAND --help`.
const COMMAND_HELP = {
  extract: `Usage: zarvik extract ARCHIVE DEST

Extracts the ZIP archive ARCHIVE (- for standard input) into the directory
DEST, which is created if missing. Nothing is written outside DEST. A file
ARCHIVE is read by offset, never loaded whole. A failure names its entry.
Exit status: 0 extracted, 2 usage error or a bad archive.`,
  list: `Usage: zarvik list [--json] ARCHIVE

Prints one line per entry of the ZIP archive ARCHIVE, in directory order:
kind (- file, d directory, l link), mode, declared size, modification time
and name; with --json, the entries as a JSON array. Writes nothing.
Exit status: 0 listed, 2 usage error or a bad archive.`,
  match: `Usage: zarvik match [-l | -o] PATTERNS_FILE [FILE...]

Each line of PATTERNS_FILE is a literal pattern (a final line ending adds no
pattern; CR LF endings are accepted). The FILEs (standard input when none is
given, or for -) are searched as bytes, streamed in fixed memory.

  (no option)                 print nothing; stop at the first match
  -l, --files-with-matches    print the name of each FILE that has a match
  -o, --only-matching         print each match as [FILE:]OFFSET:PATTERN, OFFSET
                              in bytes from the start of the FILE; leftmost
                              matches, not overlapping, the earlier-listed
                              pattern first where several start at one offset
                              (FILE: is printed when more than one FILE is given)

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

class UsageError extends Error {}

function fail(error) {
  const code = error && typeof error.code === 'string' ? ` (${error.code})` : '';
  process.stderr.write(`zarvik: ${failingEntry(error)}${error instanceof Error ? error.message : String(error)}${code}\n`);
  if (error && typeof error.hint === 'string') process.stderr.write(`hint: ${error.hint}\n`);
  if (error instanceof UsageError) process.stderr.write("Run 'zarvik --help' for usage.\n");
  process.exit(2);
}

// ---- ZIP: extract and list ----

// An extraction failure names its entry; JSON quoting keeps a name with line
// breaks or control characters on the error's one line.
function failingEntry(error) {
  return error && typeof error.entry === 'string' ? `entry ${JSON.stringify(error.entry)}: ` : '';
}

// A file archive is read by offset from its file, never loaded whole;
// standard input (-) can only be read into memory first.
async function extractCommand(zarvik, rest) {
  const { positional } = parse(rest, []);
  if (positional.length !== 2) throw new UsageError('extract takes ARCHIVE and DEST');
  const [archive, destination] = positional;
  const reader = zarvik.ZipReader.withDestinationPath(destination);
  await (archive === '-' ? reader.viaBuffer(readInput(archive)) : reader.viaFile(archive));
  return 0;
}

function printableName(name) {
  return /[\u0000-\u001f\u007f]/.test(name) ? JSON.stringify(name) : name;
}

// One line per entry, in directory order: kind, mode, size, modification
// time and name (or a JSON array with --json).
async function listCommand(zarvik, rest) {
  const json = rest[0] === '--json';
  const { positional } = parse(json ? rest.slice(1) : rest, []);
  if (positional.length !== 1) throw new UsageError('list takes one ARCHIVE');
  const source = positional[0] === '-' ? readInput('-') : positional[0];
  const entries = await zarvik.ZipReader.listEntries(source);
  if (json) {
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

// `known`: options that take a value; `flags`: [short, long] switches.
function parse(argv, known, flags = []) {
  const options = {};
  const positional = [];
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const flag = flags.find(([short, long]) => arg === short || arg === long);
    if (flag !== undefined) {
      options[flag[1].slice(2)] = true;
    } else if (arg.startsWith('-') && arg !== '-') {
      const name = arg.startsWith('--') ? arg.slice(2) : null;
      if (name === null || !known.includes(name)) throw new UsageError(`unknown option ${arg}`);
      if (i + 1 >= argv.length) throw new UsageError(`option ${arg} needs a value`);
      options[name] = argv[++i];
    } else {
      positional.push(arg);
    }
  }
  return { options, positional };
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
  if (command === undefined || command === '--help' || command === '-h' || command === 'help') {
    process.stdout.write(`${USAGE}\n`);
    return 0;
  }
  if (command === '--version' || command === '-V' || command === 'version') {
    process.stdout.write(`${require(path.join(__dirname, '..', 'package.json')).version}\n`);
    return 0;
  }
  if (Object.hasOwn(COMMAND_HELP, command) && (rest.includes('--help') || rest.includes('-h'))) {
    process.stdout.write(`${COMMAND_HELP[command]}\n`);
    return 0;
  }
  const zarvik = require(path.join(__dirname, '..', 'promises.js'));
  switch (command) {
    case 'extract':
      return extractCommand(zarvik, rest);
    case 'list':
      return listCommand(zarvik, rest);
    case 'match':
      return match(zarvik, rest);
    case 'sign': {
      const { options, positional } = parse(rest, ['alg', 'key', 'out']);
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
      const { options, positional } = parse(rest, ['alg', 'key', 'sig']);
      need(options, 'alg', 'key', 'sig');
      if (positional.length !== 1) throw new UsageError('verify takes one FILE');
      oneStdin(options.key, options.sig, positional[0]);
      const key = readKey(options.key);
      const verifier = key.pem !== undefined ? zarvik.Verifier.fromSpkiPem(options.alg, key.pem)
        : zarvik.Verifier.fromSpkiDer(options.alg, key.der);
      zarvik.init(0);
      const valid = await verifier.verifyRaw(readInput(options.sig), readInput(positional[0]));
      process.stdout.write(valid ? 'Signature OK\n' : 'Signature does not verify\n');
      return valid ? 0 : 1;
    }
    default:
      throw new UsageError(`unknown command '${command}'`);
  }
}

// ---- match ----

async function match(zarvik, args) {
  const { options, positional } = parse(args, [], [['-l', '--files-with-matches'], ['-o', '--only-matching']]);
  if (positional.length < 1) throw new UsageError('match takes PATTERNS_FILE');
  if (options['files-with-matches'] && options['only-matching']) throw new UsageError('-l and -o exclude each other');
  const [patternsFile, ...files] = positional;
  // One pattern per line, as grep -F -f reads them: a final line ending
  // adds no pattern, CR LF endings are accepted.
  const lines = readInput(patternsFile).toString('utf8').split('\n');
  if (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
  const patterns = lines.map((line) => line.replace(/\r$/, ''));
  const matcher = zarvik.AhoCorasick.withPatterns(patterns);
  const stream = require(path.join(__dirname, '..', 'stream.js'));
  const inputs = files.length > 0 ? files : ['-'];
  if (inputs.filter((file) => file === '-').length + (patternsFile === '-' ? 1 : 0) > 1) {
    throw new UsageError('standard input (-) can be read only once');
  }
  const open = (file) => (file === '-' ? process.stdin : fs.createReadStream(file));
  const name = (file) => (file === '-' ? '(standard input)' : file);
  let any = false;
  for (const file of inputs) {
    if (options['only-matching']) {
      const prefix = inputs.length > 1 ? `${name(file)}:` : '';
      for await (const m of stream.scan(matcher, open(file))) {
        any = true;
        process.stdout.write(`${prefix}${m.start}:${patterns[m.pattern]}\n`);
      }
    } else if (await stream.isMatch(matcher, open(file))) {
      any = true;
      if (!options['files-with-matches']) return 0;
      process.stdout.write(`${name(file)}\n`);
    }
  }
  return any ? 0 : 1;
}

main().then((status) => { process.exitCode = status; }, fail);
