'use strict';
// findAll and a scanner's write and end: the native methods hand back every
// match packed in one Float64Array of (pattern, start, end) triples, and the
// match objects are made here, where making one costs a few nanoseconds
// instead of a Node-API call per field. findAll makes each object only when
// its iterator reaches it.

// The prototype array iterators share, so that a findAll iterator has the
// same helpers (map, filter, toArray, ...) as the one it replaces.
const IteratorPrototype = Object.getPrototypeOf(Object.getPrototypeOf([].values()));

class MatchIterator {
  #packed;
  #next = 0;
  constructor(packed) {
    this.#packed = packed;
  }
  next() {
    const packed = this.#packed;
    const i = this.#next;
    if (i >= packed.length) return { value: undefined, done: true };
    this.#next = i + 3;
    return { value: { pattern: packed[i], start: packed[i + 1], end: packed[i + 2] }, done: false };
  }
  [Symbol.iterator]() {
    return this;
  }
}
Object.setPrototypeOf(MatchIterator.prototype, IteratorPrototype);

function unpack(packed) {
  const out = new Array(packed.length / 3);
  for (let i = 0, j = 0; i < packed.length; i += 3, ++j) {
    out[j] = { pattern: packed[i], start: packed[i + 1], end: packed[i + 2] };
  }
  return out;
}

// Defined as the native methods are: not enumerable.
function defineMethods(proto, methods) {
  for (const [name, value] of Object.entries(methods)) {
    Object.defineProperty(proto, name, { value, writable: true, enumerable: false, configurable: true });
  }
}

function install(addon) {
  const { AhoCorasick } = addon;
  const packedFindAll = AhoCorasick.prototype.findAll;
  defineMethods(AhoCorasick.prototype, {
    findAll(input) {
      return new MatchIterator(packedFindAll.call(this, input));
    },
  });
  // The scanner class is not exported: its prototype comes from a scanner.
  const ScannerPrototype = Object.getPrototypeOf(AhoCorasick.withPatterns([]).scanner());
  const packedWrite = ScannerPrototype.write;
  const packedEnd = ScannerPrototype.end;
  defineMethods(ScannerPrototype, {
    write(chunk) {
      return unpack(packedWrite.call(this, chunk));
    },
    end() {
      return unpack(packedEnd.call(this));
    },
  });
}

module.exports = { install };
