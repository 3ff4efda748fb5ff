#!/usr/bin/env node
'use strict';
// Runs every ```js block of the README in a project where zarvik is
// installed, after preparing the files the examples name (an archive, a key
// pair, a message).
const { spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

// --first: only the first example (the setup's check that the build works).
const [readme, project, only] = process.argv.slice(2);
const blocks = [...fs.readFileSync(readme, 'utf8').matchAll(/```(js|mjs)\n([\s\S]*?)```/g)].slice(0, only === '--first' ? 1 : undefined);
if (blocks.length === 0) throw new Error('no examples found');

const fixtures = path.join(project, 'fixtures');
fs.mkdirSync(path.join(fixtures, 'content'), { recursive: true });
fs.writeFileSync(path.join(fixtures, 'content', 'hello.txt'), 'hello from the archive\n');
const zip = spawnSync('zip', ['-qr', path.join(fixtures, 'archive.zip'), '.'], { cwd: path.join(fixtures, 'content') });
if (zip.status !== 0) throw new Error('zip failed');
const { privateKey, publicKey } = crypto.generateKeyPairSync('ed25519');
fs.writeFileSync(path.join(fixtures, 'private.pem'), privateKey.export({ format: 'pem', type: 'pkcs8' }));
fs.writeFileSync(path.join(fixtures, 'public.pem'), publicKey.export({ format: 'pem', type: 'spki' }));
fs.writeFileSync(path.join(fixtures, 'message.txt'), 'release 1.2.3\n');

blocks.forEach(([, kind, code], index) => {
  const file = path.join(fixtures, `example-${index}.${kind}`);
  fs.writeFileSync(file, code);
  const r = spawnSync(process.execPath, [file], { cwd: fixtures, encoding: 'utf8', timeout: 60_000 });
  if (r.status !== 0) {
    process.stderr.write(`README example ${index + 1} failed:\n${code}\n${r.stdout}${r.stderr}`);
    process.exit(1);
  }
  console.log(`example ${index + 1}: ok${r.stdout.trim() ? ` (${r.stdout.trim().split('\n').join('; ')})` : ''}`);
});
