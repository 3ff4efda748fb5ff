import { createRequire } from 'node:module';

const stream = createRequire(import.meta.url)('./stream.js');
export const { scan, findFirst, isMatch, createScanStream, openEntry, entries } = stream;
export default stream;
