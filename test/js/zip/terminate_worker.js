'use strict';
// A worker thread of terminate.test.js: starts three calls of one form over
// its own copies of the Buffers (workerData is cloned into this thread, and
// freed with it), says so, and waits to be terminated.
const { parentPort, workerData: w } = require('node:worker_threads');
const crypto = require('node:crypto');
const { ZipReader, Signer, Verifier } = require(w.root + '/lib/promises.js');

const { privateKey, publicKey } = crypto.generateKeyPairSync('ed25519');
const signer = Signer.fromPkcs8Der('Eddsa', privateKey.export({ format: 'der', type: 'pkcs8' }));
const verifier = Verifier.fromSpkiDer('Eddsa', publicKey.export({ format: 'der', type: 'spki' }));
// Far above the size copied at the call: signature jobs read it in place.
const message = Buffer.alloc(48 * 1024 * 1024, 3);

const FORMS = {
  viaBuffer: () => ZipReader.withDestinationPath(w.dest).viaBuffer(w.archive),
  viaFile: () => ZipReader.withDestinationPath(w.dest).viaFile(w.archivePath),
  // The listing goes to this thread's filter while the job's thread waits.
  filterBuffer: () => ZipReader.withDestinationPath(w.dest).viaBuffer(w.listing, { stripComponents: 1, filter: (e) => e.name.endsWith('7') }),
  filterPath: () => ZipReader.withDestinationPath(w.dest).viaFile(w.listingPath, { stripComponents: 1, filter: (e) => e.name.endsWith('7') }),
  listBuffer: () => ZipReader.listEntries(w.listing),
  listPath: () => ZipReader.listEntries(w.listingPath),
  readBuffer: () => ZipReader.readEntry(w.archive, 'big'),
  readPath: () => ZipReader.readEntry(w.archivePath, 'big'),
  signRaw: () => signer.signRaw(message),
  signParts: () => signer.signParts([message, message]),
  verifyRaw: () => verifier.verifyRaw(Buffer.alloc(64 * 1024, 1), message),
};
for (let i = 0; i < 3; i++) FORMS[w.form]().catch(() => {});
parentPort.postMessage('started');
