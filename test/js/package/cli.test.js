'use strict';
// The zarvik command, run as a user would run it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const cli = path.resolve(__dirname, '../../../bin/zarvik.js');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'zarvik-cli-'));
test.after(() => fs.rmSync(scratch, { recursive: true, force: true }));
const at = (...parts) => path.join(scratch, ...parts);

function zarvik(args, input) {
  const r = spawnSync(process.execPath, [cli, ...args], { input, cwd: scratch });
  return { status: r.status, stdout: r.stdout, stderr: r.stderr.toString() };
}

test('--help and usage errors', () => {
  const help = zarvik(['--help']);
  assert.equal(help.status, 0);
  assert.match(help.stdout.toString(), /zarvik extract ARCHIVE \[NAME\.\.\.\] \[-d DEST\]/);
  for (const args of [['frobnicate'], ['extract'], ['extract', 'one.zip', '--strip-components', 'x'], ['sign', '--alg', 'Eddsa', 'file'], ['verify', '--bogus', 'x']]) {
    const r = zarvik(args);
    assert.equal(r.status, 2, args.join(' '));
    assert.match(r.stderr, /^zarvik: .+\nRun 'zarvik --help' for usage\.\n$/);
  }
});

test('extract writes a real archive and reports a bad one in one line', () => {
  fs.mkdirSync(at('src/sub'), { recursive: true });
  fs.writeFileSync(at('src/a.txt'), 'alpha\n');
  fs.writeFileSync(at('src/sub/b.txt'), 'beta\n'.repeat(1000));
  assert.equal(spawnSync('zip', ['-qr', at('archive.zip'), '.'], { cwd: at('src') }).status, 0);
  const r = zarvik(['extract', at('archive.zip'), '-d', at('out')]);
  assert.equal(r.status, 0, r.stderr);
  assert.equal(fs.readFileSync(at('out/a.txt'), 'utf8'), 'alpha\n');
  assert.equal(fs.readFileSync(at('out/sub/b.txt'), 'utf8'), 'beta\n'.repeat(1000));
  fs.writeFileSync(at('not.zip'), 'plain text');
  const bad = zarvik(['extract', at('not.zip'), '-d', at('out2')]);
  assert.equal(bad.status, 3);
  assert.equal(bad.stderr, 'zarvik: Failed to open zip archive: invalid Zip archive: Could not find EOCD (InvalidArg)\n');
});

test('match exits like grep -q, from files or standard input', () => {
  fs.writeFileSync(at('patterns.txt'), 'password\r\nsecret\n');
  fs.writeFileSync(at('clean.txt'), 'nothing to see\n');
  fs.writeFileSync(at('dirty.txt'), 'the secret is out\n');
  assert.equal(zarvik(['match', at('patterns.txt'), at('clean.txt')]).status, 1);
  assert.equal(zarvik(['match', at('patterns.txt'), at('clean.txt'), at('dirty.txt')]).status, 0);
  assert.equal(zarvik(['match', at('patterns.txt')], 'my password\n').status, 0);
  assert.equal(zarvik(['match', at('patterns.txt')], 'pass word\n').status, 1);
  assert.equal(zarvik(['match', at('missing.txt'), at('clean.txt')]).status, 2);
});

test('sign and verify with a key pair, PEM and DER', () => {
  const { privateKey, publicKey } = crypto.generateKeyPairSync('ed25519');
  fs.writeFileSync(at('key.pem'), privateKey.export({ format: 'pem', type: 'pkcs8' }));
  fs.writeFileSync(at('pub.der'), publicKey.export({ format: 'der', type: 'spki' }));
  fs.writeFileSync(at('doc.txt'), 'a document\n');
  const signed = zarvik(['sign', '--alg', 'Eddsa', '--key', at('key.pem'), at('doc.txt')]);
  assert.equal(signed.status, 0, signed.stderr);
  assert.equal(signed.stdout.length, 64);
  assert.equal(crypto.verify(null, fs.readFileSync(at('doc.txt')), publicKey, signed.stdout), true);
  assert.equal(zarvik(['sign', '--alg', 'Eddsa', '--key', at('key.pem'), '--out', at('doc.sig'), at('doc.txt')]).status, 0);
  const ok = zarvik(['verify', '--alg', 'Eddsa', '--key', at('pub.der'), '--sig', at('doc.sig'), at('doc.txt')]);
  assert.equal(ok.status, 0);
  assert.equal(ok.stdout.toString(), 'Signature OK\n');
  fs.writeFileSync(at('doc.txt'), 'a changed document\n');
  const changed = zarvik(['verify', '--alg', 'Eddsa', '--key', at('pub.der'), '--sig', at('doc.sig'), at('doc.txt')]);
  assert.equal(changed.status, 1);
  const wrongAlg = zarvik(['sign', '--alg', 'eddsa', '--key', at('key.pem'), at('doc.txt')]);
  assert.equal(wrongAlg.status, 2);
  assert.equal(wrongAlg.stderr, 'zarvik: value `"eddsa"` does not match any variant of enum `SignatureAlgorithmIdentifier` (InvalidArg)\n');
});

test('extract names the failing entry in its one-line error; list prints the entry table', () => {
  const { buildZip, u32 } = require('../zip/zip_writer.js');
  const bytes = buildZip([{ name: 'good', content: 'g' }, { name: 'bad\nname', content: 'b' }]);
  const second = bytes.lastIndexOf(Buffer.from('PK\x01\x02'));
  u32(1).copy(bytes, second + 16);
  fs.writeFileSync(at('bad-crc.zip'), bytes);
  const bad = zarvik(['extract', at('bad-crc.zip'), '-d', at('out3')]);
  assert.equal(bad.status, 4);
  assert.equal(bad.stderr, 'zarvik: entry "bad\\nname": Failed to extract zip archive: i/o error: Invalid checksum (InvalidArg)\n');
  const list = zarvik(['list', at('bad-crc.zip')]);
  assert.equal(list.status, 0, list.stderr);
  const lines = list.stdout.toString().trimEnd().split('\n');
  assert.equal(lines.length, 2);
  assert.match(lines[0], /^- 0644 +1 \d{4}-\d\d-\d\d \d\d:\d\d:\d\d good$/);
  assert.match(lines[1], / "bad\\nname"$/);
  const json = JSON.parse(zarvik(['list', '--json', at('bad-crc.zip')]).stdout);
  assert.deepEqual(json.map((e) => [e.name, e.kind, e.size, e.method]), [['good', 'file', 1, 0], ['bad\nname', 'file', 1, 0]]);
  assert.equal(zarvik(['list']).status, 2);
});
