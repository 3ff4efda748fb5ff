/// <reference types="node" />
import type { Transform, TransformOptions } from 'node:stream';
import type { AhoCorasick, Match } from './index.js';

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
