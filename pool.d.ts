/** Whether the worker pool exists (made by `init` or `ensureInit`, in any environment of the process). */
export declare function isInitialized(): boolean;
/**
 * Creates the worker pool unless it exists; `threads` as for `init` (0 or omitted: one per online
 * processor). Returns true when this call created the pool. Throws only what `init` throws for a bad
 * argument or threads that cannot be started.
 */
export declare function ensureInit(threads?: number): boolean;
