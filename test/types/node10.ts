// Compiled with tsc --noEmit --strict under moduleResolution node10, which
// ignores the package's exports (as older TypeScript setups and bundlers do):
// every entry must still find its own declarations. The expected errors show
// that none of them resolved to `any`.
import { AhoCorasick, ZipReader as ZipReaderSync, type Match } from 'zarvik';
import * as promises from 'zarvik/promises';
import { entries, scan, type StreamableZipEntry } from 'zarvik/stream';
import { configureExtraction, ensureInit, type ExtractionSettings } from 'zarvik/pool';

const matcher = AhoCorasick.withPatterns(['token']);
const first: Match | null = matcher.findFirst('a token');
// @ts-expect-error: isMatch takes a string.
matcher.isMatch(Buffer.from('x'));

const done: void = ZipReaderSync.withDestinationPath('out').viaFile('a.zip');
const settled: Promise<void> = promises.ZipReader.withDestinationPath('out').viaFile('a.zip');
settled.catch((error: unknown) => console.log(error instanceof promises.AbortError));
// @ts-expect-error: the promise form's signal is an AbortSignal.
promises.ZipReader.listEntries('a.zip', { signal: 1 });

async function streams(): Promise<void> {
  for await (const m of scan(matcher, ['tok', 'en'])) console.log(m.start);
  for await (const entry of entries('a.zip')) {
    const e: StreamableZipEntry = entry;
    console.log(e.name);
  }
}
void streams;

const made: boolean = ensureInit();
const settings: ExtractionSettings = configureExtraction({ threads: 2 });
// @ts-expect-error: the thread count is a number.
ensureInit('2');
console.log(first, done, made, settings.memoryBytes);
