#!/usr/bin/env node
'use strict';
// Runs every example of the given Markdown pages as a reader would: each in a
// new folder holding the files docs/examples/make-files.js makes, saved as
// example.js (example.mjs, example.sh) and run with node (bash).
//
// Usage: readme-examples.js [--first] [--checkout DIR] PAGE.md... PROJECT
//   PROJECT: a folder whose node_modules holds zarvik (an installed tarball,
//     or a link to a checkout); each example gets a new folder under it.
//   --checkout DIR: instead, each example's folder is made by the shell block
//     "# setup from a checkout" of DIR/docs/README.md, run from DIR exactly as
//     written, and the example runs through DIR/scripts/with-node.sh, as the
//     pages say to run it from a checkout.
//   --first: only the first example (the setup's check that the build works).
// An example is a ```js or ```mjs block, or a ```sh block whose first line is
// "# example.sh"; other shell blocks are commands to read, not examples.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const args = process.argv.slice(2);
const flag = (name) => {
  const i = args.indexOf(name);
  if (i < 0) return undefined;
  args.splice(i, 1);
  return true;
};
const valueOf = (name) => {
  const i = args.indexOf(name);
  if (i < 0) return undefined;
  const [, value] = args.splice(i, 2);
  return value;
};
const first = flag('--first') === true;
const checkout = valueOf('--checkout');
const pages = args.filter((arg) => arg.endsWith('.md'));
const [project] = args.filter((arg) => !arg.endsWith('.md'));
if (pages.length === 0 || (project === undefined && checkout === undefined)) {
  console.error('usage: readme-examples.js [--first] [--checkout DIR] PAGE.md... PROJECT');
  process.exit(2);
}

// A page as the reader knows it: README.md, docs/zip.md.
function shownName(page) {
  const parts = path.resolve(page).split(path.sep);
  return parts.slice(parts[parts.length - 2] === 'docs' ? -2 : -1).join('/');
}

const KINDS = { js: 'example.js', mjs: 'example.mjs', sh: 'example.sh' };
const examples = pages.flatMap((page) => [...fs.readFileSync(page, 'utf8').matchAll(/^```(js|mjs|sh)\n([\s\S]*?)^```$/gm)]
  .filter(([, kind, code]) => kind !== 'sh' || code.startsWith('# example.sh\n'))
  .map(([, kind, code], index) => ({ page: shownName(page), index: index + 1, file: KINDS[kind], code })))
  .slice(0, first ? 1 : undefined);
if (examples.length === 0) throw new Error('no examples found');

function run(argv, options) {
  return spawnSync(argv[0], argv.slice(1), { encoding: 'utf8', timeout: 120_000, ...options });
}

function fails(example, what, r) {
  process.stderr.write(`${example.page} example ${example.index} (${example.file}): ${what} failed` +
    `${r.error ? ` (${r.error.message})` : ` with status ${r.status}`}:\n${example.code}\n${r.stdout}${r.stderr}`);
  process.exit(1);
}

// The folder an example runs in, with the files the pages' examples read.
function prepareFolder(example, n) {
  if (checkout !== undefined) {
    const root = path.resolve(checkout);
    const guide = fs.readFileSync(path.join(root, 'docs', 'README.md'), 'utf8');
    const block = /^```sh\n(# setup from a checkout\n[\s\S]*?)^```$/m.exec(guide);
    if (block === null) throw new Error('docs/README.md has no "# setup from a checkout" block');
    const folder = path.resolve(root, '..', 'try-zarvik');
    fs.rmSync(folder, { recursive: true, force: true });
    const r = run(['bash', '-euc', block[1]], { cwd: root });
    if (r.status !== 0) fails(example, 'the setup from a checkout', r);
    return folder;
  }
  const folder = path.resolve(project, 'examples', String(n));
  fs.rmSync(folder, { recursive: true, force: true });
  fs.mkdirSync(folder, { recursive: true });
  const installed = path.dirname(require.resolve('zarvik/package.json', { paths: [path.resolve(project)] }));
  const r = run([process.execPath, path.join(installed, 'docs', 'examples', 'make-files.js')], { cwd: folder });
  if (r.status !== 0) fails(example, 'make-files.js', r);
  return folder;
}

examples.forEach((example, n) => {
  const folder = prepareFolder(example, n);
  fs.writeFileSync(path.join(folder, example.file), example.code);
  const program = example.file.endsWith('.sh') ? 'bash' : 'node';
  const argv = checkout !== undefined
    ? [path.join(path.resolve(checkout), 'scripts', 'with-node.sh'), program, example.file]
    : [program === 'node' ? process.execPath : 'bash', example.file];
  const r = run(argv, { cwd: folder });
  if (r.status !== 0) fails(example, 'the example', r);
  const shown = r.stdout.trim() ? ` (${r.stdout.trim().split('\n').join('; ').slice(0, 200)})` : '';
  console.log(`${example.page} example ${example.index}: ok${shown}`);
});
if (checkout !== undefined) fs.rmSync(path.resolve(checkout, '..', 'try-zarvik'), { recursive: true, force: true });
