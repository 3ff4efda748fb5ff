import { createRequire } from 'node:module';

const addon = createRequire(import.meta.url)('./index.js');
export const { SignatureAlgorithmIdentifier, init, ZipReader, AhoCorasick, Signer, Verifier } = addon;
export default addon;
