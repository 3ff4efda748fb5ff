/// <reference types="node" />
import * as base from './index.js';

export { SignatureAlgorithmIdentifier, init, ZipReader, AhoCorasick, ZarvikError } from './index.js';

/** Signer whose sign methods return promises of the signature. */
export declare class Signer {
  private constructor();
  static fromPkcs8Der(algorithm: base.SignatureAlgorithmIdentifier, der: Buffer): Signer;
  static fromPkcs8Pem(algorithm: base.SignatureAlgorithmIdentifier, pem: string): Signer;
  publicKey(): Buffer;
  signParts(parts: readonly Buffer[]): Promise<Buffer>;
  signRaw(message: Buffer): Promise<Buffer>;
}

/** Verifier whose verify methods return promises of the verdict. */
export declare class Verifier {
  private constructor();
  static fromSpkiDer(algorithm: base.SignatureAlgorithmIdentifier, der: Buffer): Verifier;
  static fromSpkiPem(algorithm: base.SignatureAlgorithmIdentifier, pem: string): Verifier;
  verifyParts(signature: Buffer, parts: readonly Buffer[]): Promise<boolean>;
  verifyRaw(signature: Buffer, message: Buffer): Promise<boolean>;
}
