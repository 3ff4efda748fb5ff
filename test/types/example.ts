// Compiled with tsc --noEmit --strict: the declarations must describe the
// API as it is used.
import { readFileSync } from 'node:fs';
import { AhoCorasick, init, Signer, SignatureAlgorithmIdentifier, Verifier, ZipReader, type ZarvikError } from 'zarvik';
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

// @ts-expect-error: the constructors are not usable.
new ZipReader();
// @ts-expect-error: algorithms are a closed set.
Signer.fromPkcs8Der('eddsa', Buffer.alloc(0));
