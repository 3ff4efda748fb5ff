'use strict';
// The JavaScript contestants of the Aho–Corasick suite: each turns a pattern
// list into a function text -> boolean ("does the text contain any pattern?"),
// using the quickest way each package offers to answer that question.
const path = require('node:path');

const peers = path.join(__dirname, '..', 'node_modules');
const buildDir = process.env.ZARVIK_BENCH_BUILD || path.join(__dirname, '..', '..', 'build-bench');

// Marks a contestant that takes the text as bytes (a Buffer) rather than as
// a JavaScript string.
function bytes(isMatch) {
  isMatch.takesBytes = true;
  return isMatch;
}

function escapeRegExp(s) {
  return s.replace(/[\\^$.*+?()[\]{}|/-]/g, '\\$&');
}

const CONTESTANTS = {
  zarvik(patterns) {
    const { AhoCorasick } = require(process.env.ZARVIK_ADDON || path.join(__dirname, '..', '..'));
    const m = AhoCorasick.withPatterns(patterns);
    return (text) => m.isMatch(text);
  },
  // The same search over bytes: no UTF-16 to UTF-8 conversion.
  'zarvik, Buffer'(patterns) {
    const { AhoCorasick } = require(process.env.ZARVIK_ADDON || path.join(__dirname, '..', '..'));
    const m = AhoCorasick.withPatterns(patterns);
    return bytes((text) => m.isMatchBytes(text));
  },
  // The streaming form: 64 KiB chunks (views, no copies) through one scanner.
  'zarvik, stream'(patterns) {
    const { AhoCorasick } = require(process.env.ZARVIK_ADDON || path.join(__dirname, '..', '..'));
    const m = AhoCorasick.withPatterns(patterns);
    const chunk = 1 << 16;
    return bytes((text) => {
      const scanner = m.scanner();
      let found = scanner.test(text.subarray(0, 0));
      for (let at = 0; at < text.length && !found; at += chunk) found = scanner.test(text.subarray(at, at + chunk));
      return found;
    });
  },
  // The streaming form that reports every match (which pattern, where), as
  // zarvik/stream's scan and `zarvik match -o` use it.
  'zarvik, stream matches'(patterns) {
    const { AhoCorasick } = require(process.env.ZARVIK_ADDON || path.join(__dirname, '..', '..'));
    const m = AhoCorasick.withPatterns(patterns);
    const chunk = 1 << 16;
    return bytes((text) => {
      const scanner = m.scanner();
      let found = false;
      for (let at = 0; at < text.length; at += chunk) found = scanner.write(text.subarray(at, at + chunk)).length > 0 || found;
      return scanner.end().length > 0 || found;
    });
  },
  // Which pattern and where (an object or null) instead of a boolean.
  'zarvik, findFirst'(patterns) {
    const { AhoCorasick } = require(process.env.ZARVIK_ADDON || path.join(__dirname, '..', '..'));
    const m = AhoCorasick.withPatterns(patterns);
    return (text) => m.findFirst(text) !== null;
  },
  // The binding's boundary work with no search: always false.
  floor(patterns) {
    const { Floor } = require(path.join(buildDir, 'bench', 'zarvik_ac_floor.node'));
    const m = Floor.withPatterns(patterns);
    return (text) => m.isMatch(text);
  },
  // Diagnostics for the boundary: the floor without the type-tag check, and
  // without any record lookup.
  'floor, no type tag'(patterns) {
    const { Floor } = require(path.join(buildDir, 'bench', 'zarvik_ac_floor.node'));
    const m = Floor.withPatterns(patterns);
    return (text) => m.isMatchNoTag(text);
  },
  'floor, no lookup'(patterns) {
    const { Floor } = require(path.join(buildDir, 'bench', 'zarvik_ac_floor.node'));
    const m = Floor.withPatterns(patterns);
    return (text) => m.isMatchNoLookup(text);
  },
  'modern-ahocorasick'(patterns) {
    // The default build: its fast, text and unicode-fast variants scan slower here.
    const AhoCorasick = require(path.join(peers, 'modern-ahocorasick'));
    const m = new AhoCorasick(patterns);
    return (text) => m.match(text);
  },
  ahocorasick(patterns) {
    const AhoCorasick = require(path.join(peers, 'ahocorasick'));
    const m = new AhoCorasick(patterns);
    // No early exit in this package: it collects every match.
    return (text) => m.search(text).length > 0;
  },
  '@monyone/aho-corasick'(patterns) {
    const { AhoCorasick } = require(path.join(peers, '@monyone', 'aho-corasick', 'dist', 'fast.cjs'));
    const m = new AhoCorasick(patterns);
    return (text) => m.hasKeywordInText(text);
  },
  regexp(patterns) {
    const re = new RegExp(patterns.map(escapeRegExp).join('|'));
    // V8 compiles a regular expression on its first use: part of the build.
    re.test('');
    return (text) => re.test(text);
  },
  includes(patterns) {
    return (text) => {
      for (const p of patterns) if (text.includes(p)) return true;
      return false;
    };
  },
};

function contestant(name, patterns) {
  const make = CONTESTANTS[name];
  if (!make) throw new Error(`unknown contestant ${name}`);
  return make(patterns);
}

module.exports = { contestant, names: Object.keys(CONTESTANTS) };
