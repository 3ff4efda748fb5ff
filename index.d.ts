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

/** What an entry becomes on disk. */
export type ZipEntryKind = 'file' | 'directory' | 'symlink';

/** One entry of an archive's central directory, as {@link ZipReader.listEntries} gives it. */
export interface ZipEntryInfo {
  /** The name as decoded (UTF-8, or CP437 for names not marked UTF-8). */
  name: string;
  kind: ZipEntryKind;
  /** Declared uncompressed size in bytes (the archive's claim; extraction does not trust it). */
  size: number;
  /** Declared compressed size in bytes. */
  compressedSize: number;
  /** APPNOTE method number: 0 stored, 8 Deflate, 9 Deflate64, 12 BZip2, 14 LZMA, 93 Zstandard, 95 XZ, 98 PPMd. */
  method: number;
  /** Unix mode (type and permission bits) as extraction reads it, or null when the archive gives none. */
  mode: number | null;
  /** The DOS modification time (a local time), or null when it is not a valid date. */
  mtime: Date | null;
  /** Encrypted entries are listed but never extracted or read. */
  encrypted: boolean;
}

/** Options of {@link ZipReader.readEntry}. */
export interface ReadEntryOptions {
  /** Refuse an entry whose declared or decoded size exceeds this many bytes. */
  maxSize?: number;
}

/**
 * An extraction failure. `message` and `code` ("InvalidArg") are those of the
 * failure; `entry` names the entry being extracted; operating-system failures
 * also carry `errno` (negative, as in Node's fs errors), `syscall` and `path`.
 */
export interface ZipExtractionError extends ZarvikError {
  entry?: string;
  errno?: number;
  syscall?: string;
  path?: string;
}

/** Extracts ZIP archives held in memory or in a file into one destination directory, never writing outside it. */
export declare class ZipReader {
  private constructor();
  /** A reader for this destination (kept as given; resolved when an extraction runs). */
  static withDestinationPath(path: string): ZipReader;
  /**
   * Opens the archive in `buffer` and writes every entry under the destination.
   * Throws "Failed to open zip archive: …" or "Failed to extract zip archive: …" (code "InvalidArg").
   */
  viaBuffer(buffer: Buffer): void;
  /** The same as {@link viaBuffer} for the archive in the file at `path`, read by offset (never loaded whole). */
  viaFile(path: string): void;
  /** The entry table of an archive (a Buffer or a file path), in directory order; writes nothing. */
  static listEntries(source: Buffer | string): ZipEntryInfo[];
  /** One entry's contents, decoded and CRC-checked like extraction; writes nothing. */
  static readEntry(source: Buffer | string, name: string, options?: ReadEntryOptions): Buffer;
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
