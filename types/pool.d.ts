/** Whether the worker pool exists (made by `init` or `ensureInit`, in any environment of the process). */
export declare function isInitialized(): boolean;
/**
 * Creates the worker pool unless it exists; `threads` as for `init` (0 or omitted: one per online
 * processor). Returns true when this call created the pool. Throws only what `init` throws for a bad
 * argument or threads that cannot be started.
 */
export declare function ensureInit(threads?: number): boolean;

/** The extraction settings shared by the whole process (every worker thread included). */
export interface ExtractionSettings {
  /** Decode-ahead workers, and background (promise) extractions, listings and reads running at once. */
  threads: number;
  /** Bytes of decoded buffers and decoder states held by all extractions together. */
  memoryBytes: number;
}
/**
 * Sets the threads and memory every extraction in the process shares, for calls that start afterwards;
 * a setting left out stays as it is. Each must be a positive integer (`threads` at most 65535): a
 * TypeError for a value that is not a number, a RangeError for one out of range. Returns both settings
 * as they now stand.
 */
export declare function configureExtraction(options: Partial<ExtractionSettings>): ExtractionSettings;
