/// <reference types="node" />
import type { KeyObject } from 'node:crypto';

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

/** The Node-API status names an error's `code` can hold. */
export type ZarvikErrorCode =
  | 'Ok' | 'InvalidArg' | 'ObjectExpected' | 'StringExpected' | 'NameExpected' | 'FunctionExpected'
  | 'NumberExpected' | 'BooleanExpected' | 'ArrayExpected' | 'GenericFailure' | 'PendingException' | 'Cancelled'
  | 'EscapeCalledTwice' | 'HandleScopeMismatch' | 'CallbackScopeMismatch' | 'QueueFull' | 'Closing'
  | 'BigintExpected' | 'DateExpected' | 'ArrayBufferExpected' | 'DetachableArraybufferExpected' | 'WouldDeadlock'
  | 'NoExternalBuffersAllowed' | 'Unknown';

/**
 * The errors zarvik throws or passes to callbacks: `message` is the reason, `code` a Node-API status name.
 * (The one exception is `new` on a class, which the types forbid: its "Class contains no `constructor`,
 * can not new it!" error has no `code`.)
 */
export interface ZarvikError extends Error {
  code: ZarvikErrorCode;
  /**
   * What to do about the failure, in plain words: on a refused key (key factories), what the bytes look like
   * instead and how to fix it; on "zarvik is not initialized", the call that makes the worker pool.
   */
  hint?: string;
}

/** Bytes as the host reads them: a Buffer, a Uint8Array or any other ArrayBuffer view. */
export type BinaryInput = NodeJS.ArrayBufferView;

/** Completion callback of a signing call: `(null, signature)`, or `(error)` alone (the second parameter then reads undefined). */
export type SignCallback = (...result: [error: ZarvikError, signature: undefined] | [error: null, signature: Buffer]) => void;
/** Completion callback of a verification: `(null, verified)`; `(error)` alone only if the boolean cannot be made. */
export type VerifyCallback = (...result: [error: ZarvikError, verified: undefined] | [error: null, verified: boolean]) => void;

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
  /**
   * The reason extraction would fail this entry with, judged from the archive alone: "ZIP_UNSAFE_PATH" for
   * its name, and with `symlinks: 'inside'` "ZIP_UNSAFE_SYMLINK" for a link whose relative target climbs out
   * of the destination (or the reason reading that target fails with). Null otherwise; what the destination
   * already holds can still refuse more.
   */
  refused: ZipFailureReason | null;
}

/** Options of {@link ZipReader.listEntries}. */
export interface ListEntriesOptions {
  /** The extraction option the listing judges link entries by: 'inside' judges their targets. */
  symlinks?: SymlinkPolicy;
}

/** The operating-system reasons: the errno's name, as Node's fs errors give it in `code`. */
export type ZipOsReason =
  | 'EPERM' | 'ENOENT' | 'ESRCH' | 'EINTR' | 'EIO' | 'ENXIO' | 'E2BIG' | 'ENOEXEC' | 'EBADF' | 'ECHILD' | 'EAGAIN'
  | 'ENOMEM' | 'EACCES' | 'EFAULT' | 'EBUSY' | 'EEXIST' | 'EXDEV' | 'ENODEV' | 'ENOTDIR' | 'EISDIR' | 'EINVAL'
  | 'ENFILE' | 'EMFILE' | 'ENOTTY' | 'ETXTBSY' | 'EFBIG' | 'ENOSPC' | 'ESPIPE' | 'EROFS' | 'EMLINK' | 'EPIPE'
  | 'ERANGE' | 'EDEADLK' | 'ENAMETOOLONG' | 'ENOLCK' | 'ENOSYS' | 'ENOTEMPTY' | 'ELOOP' | 'EOVERFLOW' | 'EILSEQ'
  | 'EDQUOT' | 'ESTALE' | 'ECANCELED' | 'ENOTSUP' | 'ETIMEDOUT' | 'ECONNRESET' | 'ENOTCONN' | 'EOPNOTSUPP' | 'UNKNOWN';

/** The archive's own failure classes (docs/errors.md says which failure gives which). */
export type ZipArchiveReason =
  | 'ZIP_CORRUPT' | 'ZIP_UNSAFE_PATH' | 'ZIP_UNSAFE_SYMLINK' | 'ZIP_CHECKSUM' | 'ZIP_UNSUPPORTED_METHOD'
  | 'ZIP_ENCRYPTED' | 'ZIP_OVERLAP' | 'ZIP_LIMIT' | 'ZIP_SIZE_MISMATCH' | 'ZIP_SYMLINK' | 'ZIP_ENTRY_NOT_FOUND'
  | 'ZIP_SOURCE_CHANGED';

/** What a ZIP failure's `reason` holds: a failure class for programs, where `message` is for people. */
export type ZipFailureReason = ZipOsReason | ZipArchiveReason;

/** Options of {@link ZipReader.readEntry}. */
export interface ReadEntryOptions {
  /** Refuse an entry whose declared or decoded size exceeds this many bytes. */
  maxSize?: number;
}

/** What becomes of symbolic-link entries: see {@link ExtractionOptions.symlinks}. */
export type SymlinkPolicy = 'create' | 'inside' | 'skip' | 'refuse';

/**
 * Options of every extraction form (docs/extraction-options.md). Without them
 * nothing is limited and every link is created as stored.
 */
export interface ExtractionOptions {
  /** Refuse an archive with more entries, before anything is written. */
  maxEntries?: number;
  /** Refuse an entry declaring more bytes before anything is written; stop one decoding to more (its file removed). */
  maxEntryBytes?: number;
  /** The same bound over the sum of all entries. */
  maxTotalBytes?: number;
  /** Fail an entry that decodes to more or fewer bytes than it declares (its file removed). */
  exactSizes?: boolean;
  /**
   * 'create' (default): every link as stored. 'inside': a link only when its target, judged from where the link
   * really is, stays inside the destination; any other fails the extraction. 'skip': no link written.
   * 'refuse': an archive holding a link fails before anything is written.
   */
  symlinks?: SymlinkPolicy;
  /**
   * Drop this many leading parts of every entry's name, split as extraction splits it; an entry left with no
   * parts is skipped (as `tar --strip-components` does). Link targets are not rewritten. A non-negative integer.
   */
  stripComponents?: number;
  /**
   * Called synchronously, once per entry and in directory order, with the entry as {@link ZipReader.listEntries}
   * gives it (`refused` judged with this call's `symlinks`), before anything is written; the entries it returns a
   * truthy value for are extracted, the others neither decoded nor counted by the limits. A throw ends the call
   * with that exception; a returned promise (any thenable) is a TypeError (docs/extraction-selection.md).
   */
  filter?: (entry: ZipEntryInfo) => unknown;
}

/**
 * An extraction failure. `message` and `code` ("InvalidArg") are those of the
 * failure; `reason` says which kind of failure it is; `entry` names the entry
 * being extracted; operating-system failures also carry `errno` (negative, as
 * in Node's fs errors), `syscall` and `path`.
 */
export interface ZipExtractionError extends ZarvikError {
  reason: ZipFailureReason;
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
  viaBuffer(buffer: BinaryInput, options?: ExtractionOptions): void;
  /** The same as {@link viaBuffer} for the archive in the file at `path`, read by offset (never loaded whole). */
  viaFile(path: string, options?: ExtractionOptions): void;
  /** The entry table of an archive (a Buffer or a file path), in directory order; writes nothing. */
  static listEntries(source: BinaryInput | string, options?: ListEntriesOptions): ZipEntryInfo[];
  /** One entry's contents, decoded and CRC-checked like extraction; writes nothing. */
  static readEntry(source: BinaryInput | string, name: string, options?: ReadEntryOptions): Buffer;
}

/** Answers "does this text contain any of these literals?" in one pass (exact UTF-8 bytes). */
export declare class AhoCorasick {
  private constructor();
  /** Builds a matcher; empty strings match every text, an empty list matches none. */
  static withPatterns(patterns: readonly string[]): AhoCorasick;
  /** True as soon as any pattern occurs in `text`. */
  isMatch(text: string): boolean;
  /** `isMatch` over bytes, read in place (no conversion, any size). */
  isMatchBytes(bytes: Uint8Array): boolean;
  /**
   * The leftmost match: the occurrence that starts first, and among those the pattern listed first.
   * Offsets are UTF-16 code units for a string, bytes for bytes; `end` is exclusive. Null when none.
   */
  findFirst(input: string | Uint8Array): Match | null;
  /**
   * Every leftmost match, left to right, not overlapping: after a match the search goes on at its end.
   * An empty pattern matches at each offset (between characters of a string) once.
   */
  findAll(input: string | Uint8Array): IterableIterator<Match>;
  /** A search carried across the chunks of a stream (see {@link AhoCorasickScanner}). */
  scanner(): AhoCorasickScanner;
}

/** A match: `pattern` is the index in the list given to `withPatterns`; `start` inclusive, `end` exclusive. */
export interface Match {
  pattern: number;
  start: number;
  end: number;
}

/**
 * One search over a stream of chunks, with exactly the answers of one search over their concatenation
 * (a match across chunk boundaries is found); memory stays fixed by the pattern set. Offsets are bytes
 * from the stream's start. A scanner either reports matches (`write`/`end`) or only answers whether
 * one occurred (`test`), which is faster; using both throws.
 */
export interface AhoCorasickScanner {
  /** The matches decided by this chunk (a match is reported once no earlier or longer one can still win). */
  write(chunk: Uint8Array): Match[];
  /** The stream has ended: the matches still pending. Later writes throw. */
  end(): Match[];
  /** Whether any pattern has occurred in the stream so far, this chunk included. */
  test(chunk: Uint8Array): boolean;
}

/** Signs with one private key (PKCS#8) on the worker pool. */
export declare class Signer {
  private constructor();
  static fromPkcs8Der(algorithm: SignatureAlgorithmIdentifier, der: BinaryInput): Signer;
  static fromPkcs8Pem(algorithm: SignatureAlgorithmIdentifier, pem: string): Signer;
  /** From a node:crypto private KeyObject (read as its PKCS#8 DER, so with the same checks and errors). */
  static fromKeyObject(algorithm: SignatureAlgorithmIdentifier, key: KeyObject): Signer;
  /** The raw ML-DSA-44 (1312 bytes) or Ed25519 (32 bytes) public key, or the PKCS#1 RSAPublicKey DER. A new Buffer each call. */
  publicKey(): Buffer;
  /** The public key as a DER SubjectPublicKeyInfo, which `Verifier.fromSpkiDer` reads. */
  publicKeySpki(): Buffer;
  /** Signs SHA-256(p1) ‖ … ‖ SHA-256(pn). The Buffers must stay unchanged until the callback runs. */
  signParts(parts: readonly BinaryInput[], callback: SignCallback): void;
  /** Signs the bytes of `message`. */
  signRaw(message: BinaryInput, callback: SignCallback): void;
}

/** Verifies with one public key (SubjectPublicKeyInfo) on the worker pool. */
export declare class Verifier {
  private constructor();
  static fromSpkiDer(algorithm: SignatureAlgorithmIdentifier, der: BinaryInput): Verifier;
  static fromSpkiPem(algorithm: SignatureAlgorithmIdentifier, pem: string): Verifier;
  /** From a node:crypto public KeyObject, or the public half of a private one. */
  static fromKeyObject(algorithm: SignatureAlgorithmIdentifier, key: KeyObject): Verifier;
  /** Checks `signature` over SHA-256(p1) ‖ … ‖ SHA-256(pn). */
  verifyParts(signature: BinaryInput, parts: readonly BinaryInput[], callback: VerifyCallback): void;
  /** Checks `signature` over the bytes of `message`. */
  verifyRaw(signature: BinaryInput, message: BinaryInput, callback: VerifyCallback): void;
}
