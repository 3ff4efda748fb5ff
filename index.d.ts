/// <reference types="node" />

/** The three signature algorithms. Each member's value is its own name. */
export declare const SignatureAlgorithmIdentifier: {
  /** ML-DSA-44 (FIPS 204), pure mode, empty context. Signatures are 2420 bytes. */
  readonly Mldsa44: 'Mldsa44';
  /** Ed25519 (RFC 8032). Signatures are 64 bytes. */
  readonly Eddsa: 'Eddsa';
  /** RSASSA-PKCS1-v1_5 with SHA-256, modulus of 2048 to 8192 bits. */
  readonly Rsa2048_8192: 'Rsa2048_8192';
};
/** An algorithm name: a member of {@link SignatureAlgorithmIdentifier} or the same string. */
export type SignatureAlgorithmIdentifier = (typeof SignatureAlgorithmIdentifier)[keyof typeof SignatureAlgorithmIdentifier];

/** Errors thrown or passed to callbacks by zarvik carry a Node-API status name as `code`. */
export interface ZarvikError extends Error {
  /** e.g. "InvalidArg", "GenericFailure", "StringExpected", "NumberExpected", "ArrayExpected", "FunctionExpected". */
  code: string;
}

/** Completion callback of a signing call: `(null, signature)` or `(error)`. */
export type SignCallback = (error: ZarvikError | null, signature?: Buffer) => void;
/** Completion callback of a verification: always `(null, verified)` for a queued job. */
export type VerifyCallback = (error: ZarvikError | null, verified?: boolean) => void;

/**
 * Creates the process-wide worker pool that signing and verification run on.
 * `threads` 0 means one thread per online processor (or the `ZARVIK_THREADS`
 * environment variable when it names a count); the count is capped at 65,535.
 * Throws "zarvik is already initialized" when a pool exists.
 */
export declare function init(threads: number): void;

/** Extracts ZIP archives held in memory into one destination directory, never writing outside it. */
export declare class ZipReader {
  private constructor();
  /** A reader for this destination (kept as given; resolved when an extraction runs). */
  static withDestinationPath(path: string): ZipReader;
  /**
   * Opens the archive in `buffer` and writes every entry under the destination.
   * Throws "Failed to open zip archive: …" or "Failed to extract zip archive: …" (code "InvalidArg").
   */
  viaBuffer(buffer: Buffer): void;
}

/** Answers "does this text contain any of these literals?" in one pass (exact UTF-8 bytes). */
export declare class AhoCorasick {
  private constructor();
  /** Builds a matcher; empty strings match every text, an empty list matches none. */
  static withPatterns(patterns: readonly string[]): AhoCorasick;
  /** True as soon as any pattern occurs in `text`. */
  isMatch(text: string): boolean;
}

/** Signs with one private key (PKCS#8) on the worker pool. */
export declare class Signer {
  private constructor();
  static fromPkcs8Der(algorithm: SignatureAlgorithmIdentifier, der: Buffer): Signer;
  static fromPkcs8Pem(algorithm: SignatureAlgorithmIdentifier, pem: string): Signer;
  /** The raw ML-DSA-44 (1312 bytes) or Ed25519 (32 bytes) public key, or the PKCS#1 RSAPublicKey DER. A new Buffer each call. */
  publicKey(): Buffer;
  /** Signs SHA-256(p1) ‖ … ‖ SHA-256(pn). The Buffers must stay unchanged until the callback runs. */
  signParts(parts: readonly Buffer[], callback: SignCallback): void;
  /** Signs the bytes of `message`. */
  signRaw(message: Buffer, callback: SignCallback): void;
}

/** Verifies with one public key (SubjectPublicKeyInfo) on the worker pool. */
export declare class Verifier {
  private constructor();
  static fromSpkiDer(algorithm: SignatureAlgorithmIdentifier, der: Buffer): Verifier;
  static fromSpkiPem(algorithm: SignatureAlgorithmIdentifier, pem: string): Verifier;
  /** Checks `signature` over SHA-256(p1) ‖ … ‖ SHA-256(pn). */
  verifyParts(signature: Buffer, parts: readonly Buffer[], callback: VerifyCallback): void;
  /** Checks `signature` over the bytes of `message`. */
  verifyRaw(signature: Buffer, message: Buffer, callback: VerifyCallback): void;
}
