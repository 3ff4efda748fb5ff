'use strict';
// The zarvik command's help, version, standard input and match output.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const cli = path.resolve(__dirname, '../../../bin/zarvik.js');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'zarvik-cli2-'));
test.after(() => fs.rmSync(scratch, { recursive: true, force: true }));
const at = (...parts) => path.join(scratch, ...parts);

function zarvik(args, input) {
  const r = spawnSync(process.execPath, [cli, ...args], { input, cwd: scratch });
  return { status: r.status, stdout: r.stdout.toString(), stderr: r.stderr.toString() };
}

test('--version and --help for every command', () => {
  const version = zarvik(['--version']);
  assert.equal(version.status, 0);
  assert.equal(version.stdout, `${require('../../../package.json').version}\n`);
  for (const command of ['extract', 'match', 'sign', 'verify']) {
    for (const flag of ['--help', '-h']) {
      const r = zarvik([command, flag]);
      assert.equal(r.status, 0, `${command} ${flag}: ${r.stderr}`);
      assert.match(r.stdout, new RegExp(`^Usage: zarvik ${command} `));
      assert.match(r.stdout, /Exit status:/);
    }
  }
});

test('match -l names the files with a match, -o prints offset and pattern', () => {
  fs.writeFileSync(at('patterns.txt'), 'secret\r\npassword\nsec\n');
  fs.writeFileSync(at('a.txt'), 'a secret here\npassword');
  fs.writeFileSync(at('b.txt'), 'nothing');
  // A match across the reader's chunk boundary (64 KiB) is found as well.
  fs.writeFileSync(at('big.txt'), Buffer.concat([Buffer.alloc(65536 - 3, 'x'), Buffer.from('password')]));
  const l = zarvik(['match', '-l', at('patterns.txt'), at('a.txt'), at('b.txt'), at('big.txt')]);
  assert.equal(l.status, 0, l.stderr);
  assert.equal(l.stdout, `${at('a.txt')}\n${at('big.txt')}\n`);
  assert.equal(zarvik(['match', '--files-with-matches', at('patterns.txt'), at('b.txt')]).status, 1);
  const o = zarvik(['match', '-o', at('patterns.txt'), at('a.txt'), at('b.txt'), at('big.txt')]);
  assert.equal(o.status, 0, o.stderr);
  assert.equal(o.stdout, `${at('a.txt')}:2:secret\n${at('a.txt')}:14:password\n${at('big.txt')}:65533:password\n`);
  const single = zarvik(['match', '--only-matching', at('patterns.txt')], 'xx secret');
  assert.equal(single.stdout, '3:secret\n');
  const stdinNamed = zarvik(['match', '-l', at('patterns.txt'), '-'], 'password');
  assert.equal(stdinNamed.stdout, '(standard input)\n');
  assert.equal(zarvik(['match', '-'], 'x\n').status, 2);  // patterns and text both from standard input
  assert.equal(zarvik(['match', '-l', '-o', at('patterns.txt'), at('a.txt')]).status, 2);
});

test('- reads standard input for extract, sign and verify', () => {
  fs.mkdirSync(at('src'));
  fs.writeFileSync(at('src/a.txt'), 'alpha\n');
  assert.equal(spawnSync('zip', ['-qr', at('in.zip'), '.'], { cwd: at('src') }).status, 0);
  const x = zarvik(['extract', '-', '-d', at('out')], fs.readFileSync(at('in.zip')));
  assert.equal(x.status, 0, x.stderr);
  assert.equal(fs.readFileSync(at('out/a.txt'), 'utf8'), 'alpha\n');

  const { privateKey, publicKey } = crypto.generateKeyPairSync('ed25519');
  const pem = privateKey.export({ format: 'pem', type: 'pkcs8' });
  fs.writeFileSync(at('key.pem'), pem);
  fs.writeFileSync(at('pub.pem'), publicKey.export({ format: 'pem', type: 'spki' }));
  const doc = Buffer.from('a document\n');
  const signed = zarvik(['sign', '--alg', 'Eddsa', '--key', at('key.pem'), '-'], doc);
  assert.equal(signed.status, 0, signed.stderr);
  fs.writeFileSync(at('doc.sig'), Buffer.from(signed.stdout, 'latin1'));
  const signedKeyIn = spawnSync(process.execPath, [cli, 'sign', '--alg', 'Eddsa', '--key', '-', at('doc.sig')], { input: pem });
  assert.equal(signedKeyIn.status, 0, signedKeyIn.stderr.toString());
  const sig = crypto.sign(null, doc, privateKey);
  fs.writeFileSync(at('doc.sig'), sig);
  const ok = zarvik(['verify', '--alg', 'Eddsa', '--key', at('pub.pem'), '--sig', at('doc.sig'), '-'], doc);
  assert.equal(ok.status, 0, ok.stderr);
  const sigIn = zarvik(['verify', '--alg', 'Eddsa', '--key', at('pub.pem'), '--sig', '-', at('doc.sig')], sig);
  assert.equal(sigIn.status, 1);  // the signature does not cover its own bytes
  const twice = zarvik(['verify', '--alg', 'Eddsa', '--key', '-', '--sig', '-', at('doc.sig')], sig);
  assert.equal(twice.status, 2);
  assert.match(twice.stderr, /can be read only once/);
});

test('a refused key prints its hint on a second line', () => {
  const { privateKey } = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });
  fs.writeFileSync(at('pkcs1.pem'), privateKey.export({ type: 'pkcs1', format: 'pem' }));
  fs.writeFileSync(at('m.txt'), 'm');
  const r = zarvik(['sign', '--alg', 'Rsa2048_8192', '--key', at('pkcs1.pem'), at('m.txt')]);
  assert.equal(r.status, 2);
  assert.match(r.stderr, /^zarvik: InvalidEncoding \(InvalidArg\)\nhint: This is a PKCS#1 RSA private key.*openssl pkcs8 -topk8/);
});
