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
  zarvik match PATTERNS_FILE [FILE...]             exit 0 if any line of PATTERNS_FILE occurs in a FILE
                                                   (or in standard input when no FILE is given), else 1
  zarvik sign --alg ALG --key KEY FILE [--out SIG] sign FILE with a PKCS#8 private key (PEM or DER);
                                                   the signature goes to SIG, or to standard output
  zarvik verify --alg ALG --key PUB --sig SIG FILE check SIG over FILE with a SubjectPublicKeyInfo key
                                                   (PEM or DER); exit 0 if valid, 1 if not
  zarvik --help

ALG is one of Mldsa44, Eddsa, Rsa2048_8192.
Exit status: 0 success, 1 no match or invalid signature, 2 usage or input error.`;

class UsageError extends Error {}

function fail(error) {
  const code = error && typeof error.code === 'string' ? ` (${error.code})` : '';
  process.stderr.write(`zarvik: ${failingEntry(error)}${error instanceof Error ? error.message : String(error)}${code}\n`);
  if (error instanceof UsageError) process.stderr.write("Run 'zarvik --help' for usage.\n");
  process.exit(2);
}

// ---- ZIP: extract and list ----

// An extraction failure names its entry; JSON quoting keeps a name with line
// breaks or control characters on the error's one line.
function failingEntry(error) {
  return error && typeof error.entry === 'string' ? `entry ${JSON.stringify(error.entry)}: ` : '';
}

// The archive is read by offset from its file, never loaded whole.
async function extractCommand(zarvik, rest) {
  const { positional } = parse(rest, []);
  if (positional.length !== 2) throw new UsageError('extract takes ARCHIVE and DEST');
  const [archive, destination] = positional;
  await zarvik.ZipReader.withDestinationPath(destination).viaFile(archive);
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
  const entries = await zarvik.ZipReader.listEntries(positional[0]);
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

function parse(argv, known) {
  const options = {};
  const positional = [];
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg.startsWith('--')) {
      const name = arg.slice(2);
      if (!known.includes(name)) throw new UsageError(`unknown option ${arg}`);
      if (i + 1 >= argv.length) throw new UsageError(`option ${arg} needs a value`);
      options[name] = argv[++i];
    } else {
      positional.push(arg);
    }
  }
  return { options, positional };
}

function readKey(file) {
  const bytes = fs.readFileSync(file);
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
  const zarvik = require(path.join(__dirname, '..', 'promises.js'));
  switch (command) {
    case 'extract':
      return extractCommand(zarvik, rest);
    case 'list':
      return listCommand(zarvik, rest);
    case 'match': {
      const { positional } = parse(rest, []);
      if (positional.length < 1) throw new UsageError('match takes PATTERNS_FILE');
      const [patternsFile, ...files] = positional;
      // One pattern per line, as grep -F -f reads them: a final line ending
      // adds no pattern, CR LF endings are accepted.
      const lines = fs.readFileSync(patternsFile, 'utf8').split('\n');
      if (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
      const matcher = zarvik.AhoCorasick.withPatterns(lines.map((line) => line.replace(/\r$/, '')));
      // Standard input is read through its descriptor: it may be a pipe or a
      // socket, which cannot be opened again by name.
      const texts = files.length > 0 ? files : ['-'];
      for (const file of texts) {
        if (matcher.isMatch(fs.readFileSync(file === '-' ? 0 : file, 'utf8'))) return 0;
      }
      return 1;
    }
    case 'sign': {
      const { options, positional } = parse(rest, ['alg', 'key', 'out']);
      need(options, 'alg', 'key');
      if (positional.length !== 1) throw new UsageError('sign takes one FILE');
      const key = readKey(options.key);
      const signer = key.pem !== undefined ? zarvik.Signer.fromPkcs8Pem(options.alg, key.pem)
        : zarvik.Signer.fromPkcs8Der(options.alg, key.der);
      zarvik.init(0);
      const signature = await signer.signRaw(fs.readFileSync(positional[0]));
      if (options.out !== undefined) fs.writeFileSync(options.out, signature);
      else process.stdout.write(signature);
      return 0;
    }
    case 'verify': {
      const { options, positional } = parse(rest, ['alg', 'key', 'sig']);
      need(options, 'alg', 'key', 'sig');
      if (positional.length !== 1) throw new UsageError('verify takes one FILE');
      const key = readKey(options.key);
      const verifier = key.pem !== undefined ? zarvik.Verifier.fromSpkiPem(options.alg, key.pem)
        : zarvik.Verifier.fromSpkiDer(options.alg, key.der);
      zarvik.init(0);
      const valid = await verifier.verifyRaw(fs.readFileSync(options.sig), fs.readFileSync(positional[0]));
      process.stdout.write(valid ? 'Signature OK\n' : 'Signature does not verify\n');
      return valid ? 0 : 1;
    }
    default:
      throw new UsageError(`unknown command '${command}'`);
  }
}

main().then((status) => { process.exitCode = status; }, fail);
