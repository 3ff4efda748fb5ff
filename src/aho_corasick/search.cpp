#include "aho_corasick/search.h"

#include <algorithm>

namespace zv::aho_corasick {
namespace {
constexpr uint32_t kMatch = Automaton::kMatch;
}  // namespace

bool scan_plain(const Automaton& automaton, uint32_t state, const uint8_t* p, const uint8_t* end) {
  const uint32_t* table = automaton.table();
  const uint8_t* classes = automaton.classes();
  // Plain values: the start state and every other row, [stride, deep_base).
  const uint32_t first_plain = automaton.stride();
  const uint32_t plain_span = automaton.deep_base() - first_plain;
  uint32_t s = state;
  for (;;) {
    if (s - first_plain >= plain_span) {
      if (s == kMatch) return true;
      // A deep state: follow the trie until back in the table.
      while (s >= automaton.deep_base()) {
        if (p == end) return false;
        s = automaton.step_deep(s, *p++);
        if (s == kMatch) return true;
      }
    }
    // The match state absorbs, so checking after every fourth byte is enough
    // for it; deep values are caught at once because they have no row.
    while (end - p >= 4) {
      s = table[s + classes[p[0]]];
      if (s - first_plain >= plain_span) {
        p += 1;
        goto special;
      }
      s = table[s + classes[p[1]]];
      if (s - first_plain >= plain_span) {
        p += 2;
        goto special;
      }
      s = table[s + classes[p[2]]];
      if (s - first_plain >= plain_span) {
        p += 3;
        goto special;
      }
      s = table[s + classes[p[3]]];
      p += 4;
      if (s - first_plain >= plain_span) goto special;
    }
    while (p < end) {
      s = table[s + classes[*p++]];
      if (s - first_plain >= plain_span) goto special;
    }
    return false;
  special:
    continue;
  }
}

namespace {
template <size_t kN>
bool scan_pieces(const Automaton& automaton, const uint8_t* text, size_t len, size_t overlap) {
  const uint32_t* table = automaton.table();
  const uint8_t* classes = automaton.classes();
  const uint32_t first_plain = automaton.stride();
  const uint32_t plain_span = automaton.deep_base() - first_plain;
  const size_t piece = len / kN;
  const uint8_t* pos[kN];
  const uint8_t* stop[kN];
  uint32_t s[kN];
  for (size_t k = 0; k < kN; ++k) {
    size_t from = k * piece;
    pos[k] = text + (from > overlap ? from - overlap : 0);
    stop[k] = k + 1 == kN ? text + len : text + (k + 1) * piece;
    s[k] = automaton.start();
  }
  for (;;) {
    size_t n = static_cast<size_t>(stop[0] - pos[0]);
    for (size_t k = 1; k < kN; ++k) n = std::min(n, static_cast<size_t>(stop[k] - pos[k]));
    if (n == 0) break;
    size_t i = 0;
    bool special = false;
    while (i < n) {
      uint32_t odd = 0;
#pragma GCC unroll 8
      for (size_t k = 0; k < kN; ++k) {
        s[k] = table[s[k] + classes[pos[k][i]]];
        odd |= static_cast<uint32_t>(s[k] - first_plain >= plain_span);
      }
      ++i;
      if (odd) {
        special = true;
        break;
      }
    }
    for (size_t k = 0; k < kN; ++k) pos[k] += i;
    if (!special) continue;
    for (size_t k = 0; k < kN; ++k) {
      if (s[k] == kMatch) return true;
      while (s[k] >= automaton.deep_base() && pos[k] < stop[k]) {
        s[k] = automaton.step_deep(s[k], *pos[k]++);
        if (s[k] == kMatch) return true;
      }
    }
  }
  for (size_t k = 0; k < kN; ++k) {
    if (scan_plain(automaton, s[k], pos[k], stop[k])) return true;
  }
  return false;
}
}  // namespace

bool scan_interleaved(const Automaton& automaton, const uint8_t* text, size_t len, size_t overlap) {
  // Each piece costs its length plus the overlap in dependent steps; more
  // pieces pay when the overlap is small against them.
  if (len >= 4096 && len >= 64 * overlap) return scan_pieces<8>(automaton, text, len, overlap);
  if (len >= 8 * overlap) return scan_pieces<4>(automaton, text, len, overlap);
  return scan_pieces<2>(automaton, text, len, overlap);
}

bool scan_with_prefilter(const Automaton& automaton, const Prefilter& prefilter, const uint8_t* text, size_t len,
                         size_t overlap, bool allow_interleave) {
  const uint32_t* table = automaton.table();
  const uint8_t* classes = automaton.classes();
  const uint32_t start = automaton.start();
  // Here the start state is not plain: reaching it hands over to the prefilter.
  const uint32_t first_plain = 2 * automaton.stride();
  const uint32_t plain_span = automaton.deep_base() - first_plain;
  const uint8_t* p = text;
  const uint8_t* end = text + len;
  Prefilter::Cursor cursor;
  // Every so many candidates, compare the bytes skipped with the bytes
  // scanned; a prefilter that skips less than this share is abandoned.
  constexpr size_t kReviewEvery = 64;
  constexpr size_t kMinSkippedPerCandidate = 8;
  size_t candidates = 0;
  size_t skipped = 0;
  uint32_t s = start;
  for (;;) {
    const uint8_t* candidate = prefilter.next_candidate(p, end, cursor);
    if (candidate >= end) return false;
    skipped += static_cast<size_t>(candidate - p);
    p = candidate;
    if (++candidates == kReviewEvery) {
      if (skipped < kReviewEvery * kMinSkippedPerCandidate) {
        size_t rest = static_cast<size_t>(end - p);
        // Every occurrence still to find begins at or after p.
        if (allow_interleave && worth_interleaving(rest, overlap)) {
          return scan_interleaved(automaton, p, rest, overlap);
        }
        return scan_plain(automaton, start, p, end);
      }
      candidates = 0;
      skipped = 0;
    }
    s = table[start + classes[*p++]];
    for (;;) {
      while (s - first_plain < plain_span) {
        if (p == end) return false;
        s = table[s + classes[*p++]];
      }
      if (s == kMatch) return true;
      if (s == start) break;
      if (p == end) return false;
      s = automaton.step_deep(s, *p++);
    }
  }
}

}  // namespace zv::aho_corasick

namespace zv::aho_corasick {
namespace {
// One piece past the lockstep part, a byte at a time.
void collect_rest(const Automaton& automaton, uint32_t s, const uint8_t* p, const uint8_t* stop, const uint8_t* text,
                  std::vector<uint32_t>& out) {
  while (p < stop) {
    s = automaton.step(s, *p++);
    if (s == kMatch) {
      out.push_back(static_cast<uint32_t>(p - text));
      s = automaton.start();
    }
  }
}

// As scan_pieces, but a piece that reaches an occurrence records its end and
// goes on from the start state. Each piece's ends come out ascending; only
// the overlaps interleave them, so the concatenation is nearly sorted.
template <size_t kN>
void collect_pieces(const Automaton& automaton, const uint8_t* text, size_t len, size_t overlap, EndBounds& out) {
  const uint32_t* table = automaton.table();
  const uint8_t* classes = automaton.classes();
  const uint32_t first_plain = automaton.stride();
  const uint32_t plain_span = automaton.deep_base() - first_plain;
  const uint32_t start = automaton.start();
  const size_t piece = len / kN;
  const uint8_t* pos[kN];
  const uint8_t* stop[kN];
  uint32_t s[kN];
  for (size_t k = 0; k < kN; ++k) {
    size_t from = k * piece;
    pos[k] = text + (from > overlap ? from - overlap : 0);
    stop[k] = k + 1 == kN ? text + len : text + (k + 1) * piece;
    s[k] = start;
    out.pieces[k].clear();
  }
  for (;;) {
    size_t n = static_cast<size_t>(stop[0] - pos[0]);
    for (size_t k = 1; k < kN; ++k) n = std::min(n, static_cast<size_t>(stop[k] - pos[k]));
    if (n == 0) break;
    size_t i = 0;
    bool special = false;
    while (i < n) {
      uint32_t odd = 0;
#pragma GCC unroll 8
      for (size_t k = 0; k < kN; ++k) {
        s[k] = table[s[k] + classes[pos[k][i]]];
        odd |= static_cast<uint32_t>(s[k] - first_plain >= plain_span);
      }
      ++i;
      if (odd) {
        special = true;
        break;
      }
    }
    for (size_t k = 0; k < kN; ++k) pos[k] += i;
    if (!special) continue;
    for (size_t k = 0; k < kN; ++k) {
      while (s[k] - first_plain >= plain_span) {
        if (s[k] == kMatch) {
          out.pieces[k].push_back(static_cast<uint32_t>(pos[k] - text));
          s[k] = start;
          break;
        }
        if (pos[k] == stop[k]) break;
        s[k] = automaton.step_deep(s[k], *pos[k]++);
      }
    }
  }
  out.ends.clear();
  for (size_t k = 0; k < kN; ++k) {
    collect_rest(automaton, s[k], pos[k], stop[k], text, out.pieces[k]);
    out.ends.insert(out.ends.end(), out.pieces[k].begin(), out.pieces[k].end());
  }
  // Insertion sort: only the few ends inside an overlap are out of place.
  for (size_t i = 1; i < out.ends.size(); ++i) {
    uint32_t v = out.ends[i];
    size_t j = i;
    for (; j > 0 && out.ends[j - 1] > v; --j) out.ends[j] = out.ends[j - 1];
    out.ends[j] = v;
  }
}

// collect_pieces for an automaton with a row for every state (no deep
// values, which have no row to index): four steps per piece between checks,
// since the match row absorbs; a piece that reached it steps the four bytes
// again from where it was, one at a time, to find each end. The pieces never
// leave the lockstep.
template <size_t kN>
void collect_pieces_full(const Automaton& automaton, const uint8_t* text, size_t len, size_t overlap, EndBounds& out) {
  const uint32_t* table = automaton.table();
  const uint8_t* classes = automaton.classes();
  const uint32_t start = automaton.start();
  const size_t piece = len / kN;
  const uint8_t* pos[kN];
  const uint8_t* stop[kN];
  uint32_t s[kN];
  size_t n = SIZE_MAX;
  for (size_t k = 0; k < kN; ++k) {
    size_t from = k * piece;
    pos[k] = text + (from > overlap ? from - overlap : 0);
    stop[k] = k + 1 == kN ? text + len : text + (k + 1) * piece;
    s[k] = start;
    n = std::min(n, static_cast<size_t>(stop[k] - pos[k]));
    out.pieces[k].clear();
  }
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint32_t before[kN];
    bool hit = false;
#pragma GCC unroll 8
    for (size_t k = 0; k < kN; ++k) {
      before[k] = s[k];
      const uint8_t* p = pos[k] + i;
      uint32_t t = table[s[k] + classes[p[0]]];
      t = table[t + classes[p[1]]];
      t = table[t + classes[p[2]]];
      t = table[t + classes[p[3]]];
      s[k] = t;
      hit |= t == kMatch;
    }
    if (!hit) continue;
    for (size_t k = 0; k < kN; ++k) {
      if (s[k] != kMatch) continue;
      uint32_t t = before[k];
      for (size_t j = 0; j < 4; ++j) {
        t = table[t + classes[pos[k][i + j]]];
        if (t == kMatch) {
          out.pieces[k].push_back(static_cast<uint32_t>(pos[k] + i + j + 1 - text));
          t = start;
        }
      }
      s[k] = t;
    }
  }
  out.ends.clear();
  for (size_t k = 0; k < kN; ++k) {
    collect_rest(automaton, s[k], pos[k] + i, stop[k], text, out.pieces[k]);
    out.ends.insert(out.ends.end(), out.pieces[k].begin(), out.pieces[k].end());
  }
  for (size_t a = 1; a < out.ends.size(); ++a) {
    uint32_t v = out.ends[a];
    size_t b = a;
    for (; b > 0 && out.ends[b - 1] > v; --b) out.ends[b] = out.ends[b - 1];
    out.ends[b] = v;
  }
}
}  // namespace

void collect_ends(const Automaton& automaton, const uint8_t* text, size_t len, size_t overlap, bool allow_interleave,
                  EndBounds& out) {
  if (!allow_interleave || !worth_interleaving(len, overlap))
    return collect_pieces<1>(automaton, text, len, overlap, out);
  if (len >= 4096 && len >= 64 * overlap) {
    if (!automaton.has_deep_states()) return collect_pieces_full<8>(automaton, text, len, overlap, out);
    return collect_pieces<8>(automaton, text, len, overlap, out);
  }
  if (len >= 8 * overlap) return collect_pieces<4>(automaton, text, len, overlap, out);
  return collect_pieces<2>(automaton, text, len, overlap, out);
}

}  // namespace zv::aho_corasick
