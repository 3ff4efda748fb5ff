// The finder shared by a matcher record and the scanners made from it,
// which may outlive the record.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "aho_corasick/build_error_js.h"
#include "aho_corasick/finder.h"
#include "module_error.h"

namespace zv::aho_corasick {

// The patterns in the caller's order, kept in one block for the finder,
// which is built on the first call that asks which pattern matched: a caller
// who only asks "any match?" never pays for a second automaton.
struct PatternList {
  std::string bytes;
  std::vector<size_t> ends;
};

class LazyFinder {
 public:
  explicit LazyFinder(PatternList patterns) : patterns_(std::move(patterns)) {
    size_t begin = 0;
    for (size_t end : patterns_.ends) {
      max_len_ = std::max(max_len_, end - begin);
      begin = end;
    }
  }
  size_t max_pattern_len() const { return max_len_; }
  JsResult<std::shared_ptr<const Finder>> get() {
    if (finder_ != nullptr) return finder_;
    std::vector<std::string_view> views;
    views.reserve(patterns_.ends.size());
    size_t begin = 0;
    for (size_t end : patterns_.ends) {
      views.emplace_back(patterns_.bytes.data() + begin, end - begin);
      begin = end;
    }
    auto built = Finder::build(views);
    if (!built.ok()) return fail(module_error_from(built.error()));
    finder_ = std::shared_ptr<const Finder>(std::move(built).value());
    patterns_ = PatternList{};
    return finder_;
  }

 private:
  PatternList patterns_;
  size_t max_len_ = 0;
  std::shared_ptr<const Finder> finder_;
};

}  // namespace zv::aho_corasick
