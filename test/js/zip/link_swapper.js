'use strict';
// A concurrent writer for the race tests: swaps links into a destination
// while another process extracts into it, for a fixed number of rounds and
// at most a few seconds.
//   node link_swapper.js files DEST OUTSIDE   replace DEST/sub/secret by a link
//       to OUTSIDE/secret and DEST/sub by a link to OUTSIDE, again and again
//   node link_swapper.js dirs DEST OUTSIDE    as each DEST/dN appears, move it
//       aside and put a link to OUTSIDE in its place
const fs = require('node:fs');
const path = require('node:path');

const [mode, dest, outside] = process.argv.slice(2);
const ROUNDS = 200000;
const deadline = Date.now() + 4000;
const quietly = (fn) => { try { fn(); } catch { /* the extractor moved first */ } };

process.stdout.write('ready\n');
if (mode === 'files') {
  // Once the file is written, alternate between two states until stopped:
  // sub/secret a link to OUTSIDE/secret, and sub itself a link to OUTSIDE
  // (the real directory moved aside).
  const sub = path.join(dest, 'sub');
  const moved = path.join(dest, 'moved');
  const pause = () => { const until = process.hrtime.bigint() + 200000n; while (process.hrtime.bigint() < until); };
  while (Date.now() < deadline) {
    try { if (fs.lstatSync(path.join(sub, 'secret')).isFile()) break; } catch { /* not yet */ }
  }
  quietly(() => { fs.symlinkSync(path.join(outside, 'secret'), path.join(dest, 'spare')); fs.renameSync(path.join(dest, 'spare'), path.join(sub, 'secret')); });
  for (let round = 0; round < ROUNDS && Date.now() < deadline; round++) {
    pause();
    if (round % 2 === 0) quietly(() => { fs.renameSync(sub, moved); fs.symlinkSync(outside, sub); });
    else quietly(() => { fs.unlinkSync(sub); fs.renameSync(moved, sub); });
  }
} else {
  let n = 0;
  for (let round = 0; round < ROUNDS && n < 3000 && Date.now() < deadline; round++) {
    const dir = path.join(dest, `d${n}`);
    let st;
    try { st = fs.lstatSync(dir); } catch { continue; }
    if (st.isDirectory()) quietly(() => { fs.renameSync(dir, path.join(dest, `moved${n}`)); fs.symlinkSync(outside, dir); });
    n++;
  }
}
