/// <reference types="node" />
import type { Readable, Transform, TransformOptions } from 'node:stream';
import type { AhoCorasick, BinaryInput, Match, ReadEntryOptions, ZipEntryInfo } from './index.js';

/** A source of chunks: a Readable stream, an async generator, an array. */
export type ChunkSource = AsyncIterable<string | Uint8Array> | Iterable<string | Uint8Array>;

/** Every leftmost-first, non-overlapping match, offsets in bytes from the stream's start. */
export declare function scan(matcher: AhoCorasick, source: ChunkSource): AsyncGenerator<Match, void, undefined>;
/** The first match, or null; stops reading once it is known. */
export declare function findFirst(matcher: AhoCorasick, source: ChunkSource): Promise<Match | null>;
/** Whether any pattern occurs; stops reading at the first match. */
export declare function isMatch(matcher: AhoCorasick, source: ChunkSource): Promise<boolean>;
/** A Transform stream: bytes in, Match objects out. */
export declare function createScanStream(matcher: AhoCorasick, options?: TransformOptions): Transform;

// ---- An archive's entries as streams ----------------------------------------------

/** Options of {@link openEntry} and of an entry's `stream()`. */
export interface OpenEntryOptions extends ReadEntryOptions {
  /** Aborting destroys the stream with an AbortError and stops its decoder. */
  signal?: AbortSignal;
}

/** Options of {@link entries}. */
export interface EntriesOptions {
  /** Aborting ends the iteration with an AbortError; streams already made carry on. */
  signal?: AbortSignal;
}

/** An entry as {@link ZipReader.listEntries} gives it, with a stream of its bytes. */
export interface StreamableZipEntry extends ZipEntryInfo {
  /**
   * The stream {@link openEntry} would give for this entry, decoded only from
   * this call on; it holds the archive until it closes, and stays valid after
   * the iteration moves on or ends (not enumerable).
   */
  stream(options?: OpenEntryOptions): Readable;
}

/**
 * One entry's decoded bytes as a Readable, decoded off the JavaScript thread
 * as the consumer reads. Ends only after the CRC-32 matched; otherwise, and
 * over `maxSize`, it errors with readEntry's error (message, code, `entry`).
 * A Buffer source is held until the stream closes; a path is opened once.
 */
export declare function openEntry(source: BinaryInput | string, name: string, options?: OpenEntryOptions): Readable;

/**
 * The archive's entries in directory order (the archive opened once, off
 * the JavaScript thread); an entry costs nothing unless its `stream()` is called.
 */
export declare function entries(source: BinaryInput | string, options?: EntriesOptions): AsyncGenerator<StreamableZipEntry, void, undefined>;
