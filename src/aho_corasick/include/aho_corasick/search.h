// The search loops over an Automaton, with and without a prefilter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aho_corasick/automaton.h"
#include "aho_corasick/matcher.h"
#include "aho_corasick/prefilter.h"

namespace zv::aho_corasick {

// One left-to-right pass from `state` (any automaton value) over [p, end).
bool scan_plain(const Automaton& automaton, uint32_t state, const uint8_t* p, const uint8_t* end);

// Splits the text into pieces (eight, four or two by length), each extended backwards by
// `overlap` = longest pattern − 1 bytes so that every occurrence lies whole in
// some piece, and steps the pieces in lockstep. The answer ("is there any
// occurrence") is the same; the independent table loads overlap in time.
bool scan_interleaved(const Automaton& automaton, const uint8_t* text, size_t len, size_t overlap);

// Runs the prefilter whenever no partial match is alive. Falls back to
// `scan_plain` (or the interleaved scan) for the rest of a text on which the
// prefilter turns out to skip too little.
bool scan_with_prefilter(const Automaton& automaton, const Prefilter& prefilter, const uint8_t* text, size_t len,
                         size_t overlap, bool allow_interleave);

// The ends of occurrences that one pass finds when it starts again at the
// start state after each occurrence it reaches (see EndBounds in matcher.h),
// in ascending order, as offsets from `text`. Pieces are interleaved as in
// scan_interleaved when the text is long enough and `allow_interleave`.
void collect_ends(const Automaton& automaton, const uint8_t* text, size_t len, size_t overlap, bool allow_interleave,
                  EndBounds& out);

// Whether a text of `len` bytes is long enough to be worth interleaving.
inline bool worth_interleaving(size_t len, size_t overlap) { return len >= 64 && overlap * 4 <= len; }

}  // namespace zv::aho_corasick
