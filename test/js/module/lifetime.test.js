'use strict';
// Create and drop every class, call every method (failing calls included)
// many thousand times: native records, references and memory must return to
// their starting level. Needs a test build (the counters are not shipped).
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zarvik = require('zarvik');
const { buildZip } = require('../zip/zip_writer.js');

const hooks = zarvik.init[Symbol.for('zarvik.testHooks')];
const gc = global.gc;

async function settle() {
  for (let i = 0; i < 4; i++) {
    gc();
    await new Promise((resolve) => setImmediate(resolve));
  }
}

test('records, references and memory return to their starting level', { skip: !hooks || !gc }, async () => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'zarvik-lifetime-'));
  try {
    zarvik.init(4);
    const ed = crypto.generateKeyPairSync('ed25519');
    const pkcs8 = ed.privateKey.export({ format: 'der', type: 'pkcs8' });
    const spki = ed.publicKey.export({ format: 'der', type: 'spki' });
    const pem = ed.privateKey.export({ format: 'pem', type: 'pkcs8' });
    const archive = buildZip([{ name: 'f.txt', content: 'x'.repeat(100) }]);
    const message = Buffer.from('message');

    const round = async (n) => {
      const pending = [];
      for (let i = 0; i < n; i++) {
        const reader = zarvik.ZipReader.withDestinationPath(path.join(scratch, `d${i % 4}`));
        reader.viaBuffer(archive);
        assert.throws(() => reader.viaBuffer(Buffer.alloc(10)));
        const matcher = zarvik.AhoCorasick.withPatterns(['needle', `p${i}`]);
        matcher.isMatch('a needle in a haystack');
        assert.throws(() => zarvik.AhoCorasick.withPatterns(['a', 1]));
        const signer = zarvik.Signer.fromPkcs8Der('Eddsa', pkcs8);
        zarvik.Signer.fromPkcs8Pem('Eddsa', pem).publicKey();
        assert.throws(() => zarvik.Signer.fromPkcs8Der('Mldsa44', pkcs8));
        assert.throws(() => zarvik.Verifier.fromSpkiPem('Eddsa', 'garbage'));
        const verifier = zarvik.Verifier.fromSpkiDer('Eddsa', spki);
        assert.throws(() => signer.signRaw(message, 'not a function'));
        assert.throws(() => signer.signParts([message, 'x'], () => {}));
        pending.push(new Promise((resolve) => signer.signRaw(message, (e, signature) =>
          verifier.verifyParts(signature, [message], () => verifier.verifyRaw(signature, message, resolve)))));
      }
      await Promise.all(pending);
    };

    await round(500);  // warm up caches and pools
    await settle();
    const recordsBefore = hooks.liveRecords();
    const rssBefore = process.memoryUsage.rss();
    for (let k = 0; k < 6; k++) await round(1000);
    await settle();
    assert.equal(hooks.jobsInFlight(), 0);
    assert.equal(hooks.liveRecords(), recordsBefore);
    const growth = process.memoryUsage.rss() - rssBefore;
    assert.ok(growth < 48 * 1024 * 1024, `RSS grew by ${(growth / 1048576).toFixed(1)} MiB`);
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});
