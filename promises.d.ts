/// <reference types="node" />
import * as base from './index.js';

export { SignatureAlgorithmIdentifier, init, ZipReader, AhoCorasick, ZarvikError } from './index.js';
import type { KeyObject } from 'node:crypto';

/** Signer whose sign methods return promises of the signature. */
export declare class Signer {
  private constructor();
  static fromPkcs8Der(algorithm: base.SignatureAlgorithmIdentifier, der: base.BinaryInput): Signer;
  static fromPkcs8Pem(algorithm: base.SignatureAlgorithmIdentifier, pem: string): Signer;
  static fromKeyObject(algorithm: base.SignatureAlgorithmIdentifier, key: KeyObject): Signer;
  publicKey(): Buffer;
  publicKeySpki(): Buffer;
  /** Without an earlier `init`, the first call makes the default pool (one thread per processor). */
  signParts(parts: readonly base.BinaryInput[]): Promise<Buffer>;
  signRaw(message: base.BinaryInput): Promise<Buffer>;
}

/** Verifier whose verify methods return promises of the verdict. */
export declare class Verifier {
  private constructor();
  static fromSpkiDer(algorithm: base.SignatureAlgorithmIdentifier, der: base.BinaryInput): Verifier;
  static fromSpkiPem(algorithm: base.SignatureAlgorithmIdentifier, pem: string): Verifier;
  static fromKeyObject(algorithm: base.SignatureAlgorithmIdentifier, key: KeyObject): Verifier;
  verifyParts(signature: base.BinaryInput, parts: readonly base.BinaryInput[]): Promise<boolean>;
  verifyRaw(signature: base.BinaryInput, message: base.BinaryInput): Promise<boolean>;
}
