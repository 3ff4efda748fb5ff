import { createRequire } from 'node:module';

const pool = createRequire(import.meta.url)('./pool.js');
export const { isInitialized, ensureInit, configureExtraction } = pool;
export default pool;
