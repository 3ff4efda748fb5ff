// Compiled with tsc --noEmit --strict: the declarations must describe the
// API as it is used.
import { readFileSync } from 'node:fs';
import { AhoCorasick, init, Signer, SignatureAlgorithmIdentifier, Verifier, ZipReader, type ZarvikError, type ZipEntryInfo, type ZipExtractionError } from 'zarvik';
import * as promises from 'zarvik/promises';

const matcher: AhoCorasick = AhoCorasick.withPatterns(['needle', 'pin']);
const found: boolean = matcher.isMatch('haystack with a needle');

ZipReader.withDestinationPath('out').viaBuffer(readFileSync('archive.zip'));

init(0);
const algorithm: SignatureAlgorithmIdentifier = SignatureAlgorithmIdentifier.Eddsa;
const signer = Signer.fromPkcs8Pem(algorithm, readFileSync('key.pem', 'utf8'));
const verifier = Verifier.fromSpkiDer('Eddsa', readFileSync('key.spki'));
const publicKey: Buffer = signer.publicKey();

signer.signRaw(Buffer.from('message'), (error: ZarvikError | null, signature?: Buffer) => {
  if (error) {
    const code: string = error.code;
    console.error(code, error.message);
    return;
  }
  verifier.verifyRaw(signature!, Buffer.from('message'), (_error, verified) => {
    const ok: boolean | undefined = verified;
    console.log(ok, found, publicKey.length);
  });
});
signer.signParts([Buffer.from('a'), Buffer.from('b')], () => {});
verifier.verifyParts(Buffer.alloc(64), [], () => {});

async function withPromises(): Promise<boolean> {
  const s = promises.Signer.fromPkcs8Der('Rsa2048_8192', readFileSync('rsa.der'));
  const v = promises.Verifier.fromSpkiPem('Rsa2048_8192', readFileSync('rsa.pub', 'utf8'));
  const signature: Buffer = await s.signRaw(Buffer.from('m'));
  return v.verifyRaw(signature, Buffer.from('m'));
}
void withPromises;

// ZIP from a path, listing, reading one entry, and the promise forms.
ZipReader.withDestinationPath('out').viaFile('archive.zip');
const listed: ZipEntryInfo[] = ZipReader.listEntries('archive.zip');
const total: number = listed.reduce((sum, e) => sum + e.size, 0);
const kinds: ('file' | 'directory' | 'symlink')[] = listed.map((e) => e.kind);
const modes: (number | null)[] = listed.map((e) => e.mode);
const times: (Date | null)[] = listed.map((e) => e.mtime);
const one: Buffer = ZipReader.readEntry(readFileSync('archive.zip'), 'a.txt', { maxSize: 1 << 20 });
async function zipWithPromises(): Promise<void> {
  const reader = promises.ZipReader.withDestinationPath('out');
  const controller = new AbortController();
  await reader.viaFile('archive.zip', { signal: controller.signal, onEntry: (e) => console.log(e.name, e.kind, e.size) });
  await reader.viaBuffer(readFileSync('archive.zip'));
  const entries: ZipEntryInfo[] = await promises.ZipReader.listEntries('archive.zip');
  const bytes: Buffer = await promises.ZipReader.readEntry('archive.zip', entries[0]!.name);
  try {
    await reader.viaFile('archive.zip');
  } catch (error) {
    const e = error as ZipExtractionError;
    const detail: [string | undefined, number | undefined, string | undefined, string | undefined] = [e.entry, e.errno, e.syscall, e.path];
    console.log(detail, bytes.length, total, kinds, modes, times, one.length);
  }
  // @ts-expect-error: the promise form of viaBuffer takes a Buffer.
  await reader.viaBuffer('archive.zip');
}
void zipWithPromises;

// @ts-expect-error: the constructors are not usable.
new ZipReader();
// @ts-expect-error: algorithms are a closed set.
Signer.fromPkcs8Der('eddsa', Buffer.alloc(0));
