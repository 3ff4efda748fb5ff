'use strict';
// The JavaScript contestants of the Aho–Corasick suite: each turns a pattern
// list into a function text -> boolean ("does the text contain any pattern?"),
// using the quickest way each package offers to answer that question; the
// finders (dense workloads) into a function text -> every leftmost-first match.
// A name ending in " (base)" is the same contestant on another build of the
// addon (ZARVIK_BASE_ADDON, a .node file), so two builds compare in one run.
const path = require('node:path');

const peers = path.join(__dirname, '..', 'node_modules');
const buildDir = process.env.ZARVIK_BENCH_BUILD || path.join(__dirname, '..', '..', 'build-bench');

// Marks a contestant that takes the text as bytes (a Buffer) rather than as
// a JavaScript string.
function bytes(isMatch) {
  isMatch.takesBytes = true;
  return isMatch;
}

let useBase = false;
function zarvik() {
  if (useBase) return require(process.env.ZARVIK_BASE_ADDON);
  // The package (its JavaScript half included), on ZARVIK_ADDON's build if set.
  return require(path.join(__dirname, '..', '..'));
}

function escapeRegExp(s) {
  return s.replace(/[\\^$.*+?()[\]{}|/-]/g, '\\$&');
}

const CONTESTANTS = {
  zarvik(patterns) {
    const { AhoCorasick } = zarvik();
    const m = AhoCorasick.withPatterns(patterns);
    return (text) => m.isMatch(text);
  },
  // The same search over bytes: no UTF-16 to UTF-8 conversion.
  'zarvik, Buffer'(patterns) {
    const { AhoCorasick } = zarvik();
    const m = AhoCorasick.withPatterns(patterns);
    return bytes((text) => m.isMatchBytes(text));
  },
  // The streaming form: 64 KiB chunks (views, no copies) through one scanner.
  'zarvik, stream'(patterns) {
    const { AhoCorasick } = zarvik();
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
    const { AhoCorasick } = zarvik();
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
    const { AhoCorasick } = zarvik();
    const m = AhoCorasick.withPatterns(patterns);
    return (text) => m.findFirst(text) !== null;
  },
  'zarvik, findAll'(patterns) {
    const { AhoCorasick } = zarvik();
    const m = AhoCorasick.withPatterns(patterns);
    return (text) => !m.findAll(text).next().done;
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

// Every match, as { count, checksum } over (pattern, start): the same for all
// finders when they agree (the dense texts are ASCII, so bytes are units).
function tally() {
  let count = 0;
  let checksum = 0;
  return {
    add(pattern, start) {
      ++count;
      checksum = (checksum * 31 + start * 7 + pattern) % 1000000007;
    },
    get result() {
      return { count, checksum };
    },
  };
}

const CHUNK = 1 << 16;

const FINDERS = {
  'zarvik findAll'(patterns) {
    const { AhoCorasick } = zarvik();
    const m = AhoCorasick.withPatterns(patterns);
    return (text) => {
      const t = tally();
      for (const match of m.findAll(text)) t.add(match.pattern, match.start);
      return t.result;
    };
  },
  'zarvik findAll, Buffer'(patterns) {
    const { AhoCorasick } = zarvik();
    const m = AhoCorasick.withPatterns(patterns);
    return bytes((text) => {
      const t = tally();
      for (const match of m.findAll(text)) t.add(match.pattern, match.start);
      return t.result;
    });
  },
  // 64 KiB views of the bytes through one scanner, as zarvik/stream uses it.
  'zarvik scanner.write'(patterns) {
    const { AhoCorasick } = zarvik();
    const m = AhoCorasick.withPatterns(patterns);
    return bytes((text) => {
      const t = tally();
      const scanner = m.scanner();
      for (let at = 0; at < text.length; at += CHUNK) {
        for (const match of scanner.write(text.subarray(at, at + CHUNK))) t.add(match.pattern, match.start);
      }
      for (const match of scanner.end()) t.add(match.pattern, match.start);
      return t.result;
    });
  },
  // An alternation is leftmost-first too: the same matches, in UTF-16 units.
  'regexp matchAll'(patterns) {
    const re = new RegExp(patterns.map(escapeRegExp).join('|'), 'g');
    const index = new Map(patterns.map((p, i) => [p, i]).reverse());
    'x'.match(re);
    return (text) => {
      const t = tally();
      for (const match of text.matchAll(re)) t.add(index.get(match[0]), match.index);
      return t.result;
    };
  },
};

function pick(table, name, patterns) {
  useBase = name.endsWith(' (base)');
  const make = table[useBase ? name.slice(0, -' (base)'.length) : name];
  if (!make) throw new Error(`unknown contestant ${name}`);
  if (useBase && !process.env.ZARVIK_BASE_ADDON) throw new Error('no base build (ZARVIK_BASE_ADDON)');
  return make(patterns);
}

const contestant = (name, patterns) => pick(CONTESTANTS, name, patterns);
const finder = (name, patterns) => pick(FINDERS, name, patterns);

module.exports = { contestant, finder, names: Object.keys(CONTESTANTS), finders: Object.keys(FINDERS) };
