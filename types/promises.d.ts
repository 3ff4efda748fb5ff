/// <reference types="node" />
import * as base from './index.js';

export { SignatureAlgorithmIdentifier, init, AhoCorasick, ZarvikError } from './index.js';
import type { KeyObject } from 'node:crypto';
export type {
  ZipEntryInfo, ZipEntryKind, ReadEntryOptions, ZipExtractionError, ZipFailureReason, ZipOsReason, ZipArchiveReason,
  ListEntriesOptions, ExtractionOptions, SymlinkPolicy,
} from './index.js';

/** What a stopped promise rejects with. */
export declare class AbortError extends Error {
  private constructor();
  readonly name: 'AbortError';
  readonly code: 'ABORT_ERR';
  /** The entry an extraction (or the read of `readEntry`) stopped in; absent when it stopped between entries. */
  readonly entry?: string;
}

/** What a promise of this entry's ZipReader rejects with: tell them apart by `code === 'ABORT_ERR'`. */
export type ZipFailure = base.ZipExtractionError | AbortError;

/** What `onEntry` is told as each entry starts. */
export interface ZipEntryStart {
  name: string;
  kind: base.ZipEntryKind;
  /** Declared uncompressed size in bytes. */
  size: number;
  /** Set on a link passed by under `symlinks: 'skip'`: nothing was written for it. */
  skipped?: true;
  /** Bytes of file data the extraction had written before this entry started (for progress). */
  bytesWritten: number;
}

/** Options of the promise forms of extraction. */
export interface ExtractOptions extends base.ExtractionOptions {
  /**
   * Stops the extraction at the next chunk boundary; the promise rejects with an AbortError naming the entry it
   * stopped in, whose partly written file is removed. Entries written before it stay.
   */
  signal?: AbortSignal;
  /** Called on the JavaScript thread as each entry starts, in directory order. A throw stops the extraction. */
  onEntry?: (entry: ZipEntryStart) => void;
}

/** Options of the promise form of listEntries. */
export interface ListOptions extends base.ListEntriesOptions {
  /** Stops the listing; the promise rejects with an AbortError. */
  signal?: AbortSignal;
}

/** Options of the promise form of readEntry. */
export interface ReadOptions extends base.ReadEntryOptions {
  /** Stops the read at its next chunk; the promise rejects with an AbortError. */
  signal?: AbortSignal;
}

/**
 * ZipReader whose extractions, listings and reads run off the JavaScript
 * thread and return promises. Extractions into the same folder (however
 * spelt) or into folders one inside the other run one after another, in the
 * order asked, across the whole process (worker threads included).
 */
export declare class ZipReader {
  private constructor();
  static withDestinationPath(path: string): ZipReader;
  /** Extracts the archive in `buffer`. The Buffer must not be modified until the promise settles. */
  viaBuffer(buffer: base.BinaryInput, options?: ExtractOptions): Promise<void>;
  /** Extracts the archive in the file at `path`, read by offset. */
  viaFile(path: string, options?: ExtractOptions): Promise<void>;
  static listEntries(source: base.BinaryInput | string, options?: ListOptions): Promise<base.ZipEntryInfo[]>;
  static readEntry(source: base.BinaryInput | string, name: string, options?: ReadOptions): Promise<Buffer>;
}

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
