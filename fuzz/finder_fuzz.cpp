// Differential fuzzing of the leftmost-first search against the naive one,
// over the whole text and over chunks of a size the input chooses.
//
// Input layout: byte 0 holds flags, byte 1 the pattern count (mod 16); each
// pattern is a length byte (mod 12) and that many bytes; the rest is the
// text. Flag bit 0 folds all bytes onto "ab" (dense overlaps), bit 1 repeats
// the text to 2 KiB (long stretches to jump over); bits 4-7 give the chunk
// size (1 to 16 bytes, or 64 times that with bit 2).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "aho_corasick/finder.h"
#include "aho_corasick/matcher.h"

using zv::aho_corasick::Finder;
using zv::aho_corasick::FoundMatch;
using zv::aho_corasick::LeftmostSearch;
using zv::aho_corasick::Matcher;

namespace {
std::vector<FoundMatch> naive_all(const std::vector<std::string>& patterns, std::string_view text) {
  std::vector<FoundMatch> out;
  size_t pos = 0;
  uint64_t empty_at = UINT64_MAX;
  while (pos <= text.size()) {
    bool found = false;
    for (size_t s = pos; s <= text.size() && !found; ++s) {
      for (uint32_t i = 0; i < patterns.size() && !found; ++i) {
        const std::string& p = patterns[i];
        if (p.empty() && s == empty_at) continue;
        if (s + p.size() <= text.size() && text.compare(s, p.size(), p) == 0) {
          out.push_back(FoundMatch{i, s, s + p.size()});
          found = true;
        }
      }
    }
    if (!found) break;
    if (out.back().start == out.back().end) empty_at = out.back().start;
    pos = out.back().end;
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const size_t count = data[1] % 16;
  size_t at = 2;
  std::vector<std::string> patterns;
  for (size_t i = 0; i < count && at < size; ++i) {
    size_t wanted = data[at++] % 12;
    size_t len = std::min<size_t>(wanted, size - at);
    patterns.emplace_back(reinterpret_cast<const char*>(data + at), len);
    at += len;
  }
  std::string text(reinterpret_cast<const char*>(data + at), std::min<size_t>(size - at, 512));
  if (flags & 1) {
    for (std::string& p : patterns) {
      for (char& c : p) c = static_cast<char>('a' + static_cast<uint8_t>(c) % 2);
    }
    for (char& c : text) c = static_cast<char>('a' + static_cast<uint8_t>(c) % 2);
  }
  if ((flags & 2) && !text.empty()) {
    std::string unit = text;
    while (text.size() < 2048) text += unit;
  }
  std::vector<std::string_view> views(patterns.begin(), patterns.end());
  auto built = Finder::build(views);
  if (!built.ok()) std::abort();
  const Finder& finder = **built;
  auto skip = Matcher::build(views);
  if (!skip.ok()) std::abort();
  const std::vector<FoundMatch> expected = naive_all(patterns, text);
  const size_t chunk = (1 + (flags >> 4)) * ((flags & 4) ? 64 : 1);
  for (size_t pass = 0; pass < 4; ++pass) {
    const size_t step = pass % 2 == 0 ? text.size() + 1 : chunk;
    std::vector<FoundMatch> got;
    auto emit = [&](const FoundMatch& m) {
      got.push_back(m);
      return true;
    };
    // Passes 2 and 3 jump over the stretches the any-match matcher clears.
    LeftmostSearch search(finder, pass >= 2 ? skip->get() : nullptr);
    std::vector<uint8_t> scratch;
    for (size_t i = 0; i < text.size(); i += step) {
      size_t n = std::min(step, text.size() - i);
      scratch.assign(text.begin() + static_cast<ptrdiff_t>(i), text.begin() + static_cast<ptrdiff_t>(i + n));
      search.feed(scratch.data(), scratch.size(), emit);
    }
    search.finish(emit);
    if (got != expected) std::abort();
  }
  return 0;
}
