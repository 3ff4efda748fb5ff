import { createRequire } from 'node:module';

const promises = createRequire(import.meta.url)('./promises.js');
export const { SignatureAlgorithmIdentifier, init, ZipReader, AhoCorasick, Signer, Verifier, AbortError } = promises;
export default promises;
