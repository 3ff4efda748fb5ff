'use strict';
// Resolvers that ignore the package's exports (TypeScript's node10
// resolution, older bundlers) find every entry through `main`, `types` and
// the package.json of each subpath folder: the same modules and declarations
// the exports give. The package is laid out as `files` ships it, with the
// exports taken out of its package.json.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = fs.realpathSync(path.resolve(__dirname, '../../..'));
const ENTRIES = ['zarvik', 'zarvik/promises', 'zarvik/stream', 'zarvik/pool'];

function projectWithoutExports(t) {
  const project = fs.mkdtempSync(path.join(os.tmpdir(), 'zarvik-legacy-'));
  t.after(() => fs.rmSync(project, { recursive: true, force: true }));
  const pkg = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  const installed = path.join(project, 'node_modules', 'zarvik');
  fs.mkdirSync(installed, { recursive: true });
  for (const top of new Set(pkg.files.map((file) => file.split('/')[0]))) {
    if (fs.existsSync(path.join(root, top))) fs.symlinkSync(path.join(root, top), path.join(installed, top));
  }
  delete pkg.exports;
  fs.writeFileSync(path.join(installed, 'package.json'), JSON.stringify(pkg, null, 2));
  return project;
}

test('without exports, require finds the modules the exports name', (t) => {
  const project = projectWithoutExports(t);
  const expected = ENTRIES.map((entry) => require.resolve(entry));
  assert.deepEqual(expected.map((file) => path.relative(root, file)), ['lib/index.js', 'lib/promises.js', 'lib/stream.js', 'lib/pool.js']);
  const probe = `console.log(JSON.stringify(${JSON.stringify(ENTRIES)}.map((e) => require('node:fs').realpathSync(require.resolve(e)))))`;
  const r = spawnSync(process.execPath, ['-e', probe], { cwd: project, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(JSON.parse(r.stdout), expected);
});

test('TypeScript with moduleResolution node10 finds each entry\'s declarations', (t) => {
  const tsc = path.join(root, 'node_modules', 'typescript', 'bin', 'tsc');
  assert.ok(fs.existsSync(tsc), 'the TypeScript compiler (a development dependency) is missing: run npm install');
  const project = projectWithoutExports(t);
  fs.copyFileSync(path.join(root, 'test', 'types', 'node10.ts'), path.join(project, 'node10.ts'));
  fs.writeFileSync(path.join(project, 'tsconfig.json'), JSON.stringify({
    compilerOptions: {
      strict: true,
      noEmit: true,
      module: 'commonjs',
      moduleResolution: 'node10',
      target: 'es2022',
      types: ['node'],
      typeRoots: [path.join(root, 'node_modules', '@types')],
      skipLibCheck: false,
    },
    files: ['node10.ts'],
  }));
  const r = spawnSync(process.execPath, [tsc, '-p', project, '--traceResolution'], { encoding: 'utf8', timeout: 120_000 });
  const errors = r.stdout.split('\n').filter((line) => line.includes('error TS')).join('\n');
  assert.equal(r.status, 0, errors || r.stderr);
  for (const entry of ENTRIES) {
    const declarations = path.join(root, 'types', `${entry === 'zarvik' ? 'index' : entry.slice('zarvik/'.length)}.d.ts`);
    assert.ok(r.stdout.includes(`Module name '${entry}' was successfully resolved to '${declarations}'`), `${entry} resolves to ${declarations}`);
  }
});
