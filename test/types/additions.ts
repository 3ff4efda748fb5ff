// The additions as they are used, compiled with tsc --noEmit --strict; the
// lines marked as expected errors are mistakes the declarations must catch.
import { createReadStream } from 'node:fs';
import { generateKeyPairSync } from 'node:crypto';
import { AhoCorasick, Signer, Verifier, ZipReader as ZipReaderSync, type Match, type ZarvikError, type ZarvikErrorCode } from 'zarvik';
import { configureExtraction, ensureInit, isInitialized, type ExtractionSettings } from 'zarvik/pool';
import { createScanStream, entries, findFirst, isMatch, openEntry, scan, type StreamableZipEntry } from 'zarvik/stream';
import { pipeline } from 'node:stream/promises';
import { createWriteStream } from 'node:fs';
import * as promises from 'zarvik/promises';

const matcher = AhoCorasick.withPatterns(['token', 'secret']);
const any: boolean = matcher.isMatchBytes(new Uint8Array([1, 2, 3])) || matcher.isMatchBytes(Buffer.from('x'));
const first: Match | null = matcher.findFirst('a secret');
if (first !== null) console.log(first.pattern, first.start, first.end);
for (const m of matcher.findAll(Buffer.from('token secret'))) console.log(m.pattern);
const scanner = matcher.scanner();
const decided: Match[] = [...scanner.write(Buffer.from('tok')), ...scanner.write(new Uint8Array(3)), ...scanner.end()];
// @ts-expect-error: isMatch takes a string; bytes go to isMatchBytes.
matcher.isMatch(Buffer.from('x'));
// @ts-expect-error: isMatchBytes takes bytes.
matcher.isMatchBytes('x');

async function streams(): Promise<void> {
  for await (const m of scan(matcher, createReadStream('log.txt'))) console.log(m.start);
  const one: Match | null = await findFirst(matcher, ['chunk', Buffer.from('s')]);
  const yes: boolean = await isMatch(matcher, createReadStream('log.txt'));
  createReadStream('log.txt').pipe(createScanStream(matcher)).on('data', (m: Match) => console.log(m, one, yes));
}
void streams;

async function entryStreams(): Promise<void> {
  await pipeline(openEntry('a.zip', 'big.bin', { maxSize: 1 << 30, signal: AbortSignal.timeout(1000) }), createWriteStream('big.bin'));
  for await (const entry of entries(Buffer.alloc(22))) {
    const e: StreamableZipEntry = entry;
    if (e.name.endsWith('.json') && e.kind === 'file') await pipeline(e.stream({ maxSize: 1 << 20 }), createWriteStream(e.name));
  }
  // @ts-expect-error: the entry is named, not numbered.
  openEntry('a.zip', 3);
}
void entryStreams;

const created: boolean = ensureInit(0) || isInitialized();
const settings: ExtractionSettings = configureExtraction({ threads: 4, memoryBytes: 1 << 30 });
configureExtraction({ memoryBytes: settings.memoryBytes });
// @ts-expect-error: the settings are numbers.
configureExtraction({ threads: '4' });
const { privateKey, publicKey } = generateKeyPairSync('ed25519');
const signer = Signer.fromKeyObject('Eddsa', privateKey);
const verifier = Verifier.fromKeyObject('Eddsa', publicKey);
const spki: Buffer = Verifier.fromSpkiDer('Eddsa', signer.publicKeySpki()) && signer.publicKeySpki();

// Uint8Array works wherever the host takes bytes.
signer.signRaw(new Uint8Array([1, 2]), (error, signature) => {
  if (error) {
    const code: ZarvikErrorCode = error.code;
    const hint: string | undefined = error.hint;
    // @ts-expect-error: a misspelt status name is caught.
    if (error.code === 'InvalidArgs') console.log(code, hint);
    return;
  }
  // No `!`: after the error check the signature is a Buffer.
  const bytes: Buffer = signature;
  verifier.verifyRaw(bytes, new Uint8Array([1, 2]), (verifyError, verified) => {
    // @ts-expect-error: before the error check the verdict may be missing.
    const early: boolean = verified;
    if (verifyError === null) {
      const ok: boolean = verified;
      console.log(ok, early, any, decided, created, spki);
    }
  });
});
signer.signParts([new Uint8Array(1), Buffer.alloc(1)], (error: ZarvikError | null, signature?: Buffer) => console.log(error, signature));

async function withPromises(): Promise<boolean> {
  const s = promises.Signer.fromKeyObject('Eddsa', privateKey);
  const v = promises.Verifier.fromSpkiDer('Eddsa', s.publicKeySpki());
  return v.verifyRaw(await s.signRaw(new Uint8Array(2)), new Uint8Array(2));
}
void withPromises;

async function abortable(signal: AbortSignal): Promise<number> {
  const entries = await promises.ZipReader.listEntries('archive.zip', { signal });
  const bytes = await promises.ZipReader.readEntry('archive.zip', entries[0]!.name, { signal, maxSize: 1024 });
  return bytes.length;
}
void abortable;

// @ts-expect-error: a PEM factory takes a string, not bytes.
Signer.fromPkcs8Pem('Eddsa', Buffer.alloc(0));
// @ts-expect-error: fromKeyObject takes a KeyObject, not DER.
Signer.fromKeyObject('Eddsa', Buffer.alloc(0));

// Failures told apart by `code` (an abort) and by `reason`, not by their text.
async function failureKinds(): Promise<string> {
  try {
    await promises.ZipReader.withDestinationPath('out').viaFile('archive.zip', { signal: AbortSignal.timeout(10) });
    return 'done';
  } catch (error) {
    const e = error as promises.ZipFailure;
    if (e.code === 'ABORT_ERR') return e.entry ?? 'stopped between entries';
    const stopped: boolean = error instanceof promises.AbortError;
    switch (e.reason) {
      case 'ZIP_UNSAFE_PATH':
      case 'ZIP_UNSAFE_SYMLINK': return `refused ${e.entry ?? ''}`;
      case 'ZIP_CHECKSUM': return 'damaged';
      case 'ENOSPC':
      case 'EDQUOT': return 'disk full';
      default: {
        const reason: promises.ZipFailureReason = e.reason;
        // @ts-expect-error: a misspelt reason is caught.
        if (e.reason === 'ZIP_CRC') return reason;
        return `${reason} ${e.code} ${stopped}`;
      }
    }
  }
}
void failureKinds;
const refusals: (promises.ZipFailureReason | null)[] = ZipReaderSync.listEntries('archive.zip', { symlinks: 'inside' }).map((e) => e.refused);
void refusals;
// Extraction options: the same keys in every form, beside signal and onEntry.
ZipReaderSync.withDestinationPath('out').viaFile('a.zip', { maxEntries: 10, maxEntryBytes: 1 << 20, maxTotalBytes: 1 << 30, exactSizes: true, symlinks: 'inside' });
// @ts-expect-error: symlinks is one of four names.
ZipReaderSync.withDestinationPath('out').viaFile('a.zip', { symlinks: 'follow' });
void promises.ZipReader.withDestinationPath('out').viaBuffer(Buffer.alloc(0), { symlinks: 'skip', maxTotalBytes: 1, onEntry: (e) => console.log(e.skipped === true) });
ZipReaderSync.withDestinationPath('out').viaFile('a.zip', { stripComponents: 1, filter: (e) => e.kind !== 'symlink' && e.refused === null });
void promises.ZipReader.withDestinationPath('out').viaFile('a.zip', { stripComponents: 1, filter: (e) => e.name.endsWith('.js'), signal: AbortSignal.timeout(10) });
// @ts-expect-error: stripComponents is a number.
ZipReaderSync.withDestinationPath('out').viaFile('a.zip', { stripComponents: '1' });
// @ts-expect-error: the filter is given the entry, not a name.
ZipReaderSync.withDestinationPath('out').viaFile('a.zip', { filter: (name: string) => name.length > 0 });
