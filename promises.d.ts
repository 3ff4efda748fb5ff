/// <reference types="node" />
import * as base from './index.js';

export { SignatureAlgorithmIdentifier, init, AhoCorasick, ZarvikError } from './index.js';
export type { ZipEntryInfo, ZipEntryKind, ReadEntryOptions, ZipExtractionError } from './index.js';

/** What `onEntry` is told as each entry starts. */
export interface ZipEntryStart {
  name: string;
  kind: base.ZipEntryKind;
  /** Declared uncompressed size in bytes. */
  size: number;
}

/** Options of the promise forms of extraction. */
export interface ExtractOptions {
  /** Stops the extraction at the next chunk boundary; the promise rejects with an AbortError. Entries written stay. */
  signal?: AbortSignal;
  /** Called on the JavaScript thread as each entry starts, in directory order. A throw stops the extraction. */
  onEntry?: (entry: ZipEntryStart) => void;
}

/**
 * ZipReader whose extractions, listings and reads run off the JavaScript
 * thread and return promises. Extractions into the same destination run one
 * after another.
 */
export declare class ZipReader {
  private constructor();
  static withDestinationPath(path: string): ZipReader;
  /** Extracts the archive in `buffer`. The Buffer must not be modified until the promise settles. */
  viaBuffer(buffer: Buffer, options?: ExtractOptions): Promise<void>;
  /** Extracts the archive in the file at `path`, read by offset. */
  viaFile(path: string, options?: ExtractOptions): Promise<void>;
  static listEntries(source: Buffer | string): Promise<base.ZipEntryInfo[]>;
  static readEntry(source: Buffer | string, name: string, options?: base.ReadEntryOptions): Promise<Buffer>;
}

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
