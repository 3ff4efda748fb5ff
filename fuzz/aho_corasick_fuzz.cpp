// Differential fuzzing of the matcher against the naive loop, in every
// automaton form and prefilter path, every vector level this processor has
// beside the portable code.
//
// Input layout: byte 0 holds flags, byte 1 the pattern count (mod 24); each
// pattern is a length byte (mod 20) and that many bytes; the rest is the
// text. Flag bit 0 folds all pattern and text bytes onto "abc" (dense
// overlaps and failure chains); bit 1 repeats the text past 4 KiB so that the
// interleaved scan runs.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "aho_corasick/matcher.h"
#include "aho_corasick/simd/simd_level.h"

using zv::aho_corasick::BuildOptions;
using zv::aho_corasick::Matcher;

namespace {
std::vector<BuildOptions> configurations() {
  using Form = BuildOptions::Form;
  using Pre = BuildOptions::Prefilter;
  using Simd = BuildOptions::Simd;
  std::vector<BuildOptions> all;
  for (Form form : {Form::kAuto, Form::kFullDfa, Form::kCappedDfa, Form::kNfa}) {
    for (Pre pre : {Pre::kAuto, Pre::kNone, Pre::kStartBytes, Pre::kRareBytes, Pre::kTeddy}) {
      BuildOptions o;
      o.form = form;
      o.prefilter = pre;
      o.capped_rows = 4;
      all.push_back(o);
    }
  }
  for (Pre pre : {Pre::kStartBytes, Pre::kRareBytes, Pre::kTeddy}) {
    for (Simd simd : zv::aho_corasick::available_simd_options()) {
      BuildOptions o;
      o.prefilter = pre;
      o.simd = simd;
      all.push_back(o);
    }
  }
  return all;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const std::vector<BuildOptions> kConfigurations = configurations();
  const uint8_t flags = data[0];
  const size_t count = data[1] % 24;
  size_t at = 2;
  std::vector<std::string> patterns;
  for (size_t i = 0; i < count && at < size; ++i) {
    size_t wanted = data[at++] % 20;
    size_t len = std::min<size_t>(wanted, size - at);
    patterns.emplace_back(reinterpret_cast<const char*>(data + at), len);
    at += len;
  }
  std::string text(reinterpret_cast<const char*>(data + at), size - at);
  if (flags & 1) {
    for (std::string& p : patterns) {
      for (char& c : p) c = static_cast<char>('a' + static_cast<uint8_t>(c) % 3);
    }
    for (char& c : text) c = static_cast<char>('a' + static_cast<uint8_t>(c) % 3);
  }
  if ((flags & 2) && !text.empty()) {
    std::string unit = text;
    while (text.size() < 5000) text += unit;
  }
  bool expected = std::any_of(patterns.begin(), patterns.end(),
                              [&](const std::string& p) { return text.find(p) != std::string::npos; });
  std::vector<std::string_view> views(patterns.begin(), patterns.end());
  for (const BuildOptions& options : kConfigurations) {
    auto built = Matcher::build(views, options);
    if (!built.ok()) std::abort();  // these sets are far below every limit
    bool got = (*built)->is_match(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (got != expected) std::abort();
  }
  return 0;
}
