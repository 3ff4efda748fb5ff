'use strict';
// Streams both ways: an archive's entries read as streams (openEntry,
// entries; zip-stream.js), and matching over streams.
//
// Matching over streams: files, sockets, anything that yields chunks. Each
// helper drives one AhoCorasick scanner, which carries the search across
// chunk boundaries, so the answers are those of one search over the whole
// stream while memory stays fixed. Offsets count bytes from the stream's
// start; string chunks count as their UTF-8 bytes.
const { Transform } = require('node:stream');
const { AhoCorasick } = require('./index.js');
const { openEntry, entries } = require('./zip-stream.js');

function bytesOf(chunk) {
  if (typeof chunk === 'string') return Buffer.from(chunk, 'utf8');
  if (chunk instanceof Uint8Array) return chunk;
  throw new TypeError('stream chunks must be strings, Buffers or Uint8Arrays');
}

function checkMatcher(matcher) {
  if (!(matcher instanceof AhoCorasick)) throw new TypeError('the first argument must be an AhoCorasick matcher');
}

// Every leftmost-first, non-overlapping match of the source, in order.
async function* scan(matcher, source) {
  checkMatcher(matcher);
  const scanner = matcher.scanner();
  for await (const chunk of source) yield* scanner.write(bytesOf(chunk));
  yield* scanner.end();
}

// The first match, or null. Stops reading the source once it is known.
async function findFirst(matcher, source) {
  for await (const match of scan(matcher, source)) return match;
  return null;
}

// Whether any pattern occurs in the source. Stops reading at the first match.
async function isMatch(matcher, source) {
  checkMatcher(matcher);
  const scanner = matcher.scanner();
  // An empty pattern matches even an empty source.
  if (scanner.test(Buffer.alloc(0))) return true;
  for await (const chunk of source) {
    if (scanner.test(bytesOf(chunk))) return true;
  }
  return false;
}

// A Transform stream: bytes in, match objects ({ pattern, start, end }) out.
function createScanStream(matcher, options = {}) {
  checkMatcher(matcher);
  const scanner = matcher.scanner();
  return new Transform({
    ...options,
    readableObjectMode: true,
    transform(chunk, encoding, callback) {
      try {
        const bytes = typeof chunk === 'string' ? Buffer.from(chunk, encoding) : bytesOf(chunk);
        for (const match of scanner.write(bytes)) this.push(match);
        callback();
      } catch (error) {
        callback(error);
      }
    },
    flush(callback) {
      try {
        for (const match of scanner.end()) this.push(match);
        callback();
      } catch (error) {
        callback(error);
      }
    },
  });
}

module.exports = { scan, findFirst, isMatch, createScanStream, openEntry, entries };
