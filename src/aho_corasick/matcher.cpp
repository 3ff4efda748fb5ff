// Temporary: a correct but slow matcher, replaced by the real automaton.
#include "aho_corasick/matcher.h"

#include <algorithm>
#include <vector>

namespace zv::aho_corasick {
namespace {
class NaiveMatcher final : public Matcher {
 public:
  explicit NaiveMatcher(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {}
  bool is_match(const uint8_t* text, size_t len) const override {
    std::string_view haystack(reinterpret_cast<const char*>(text), len);
    return std::any_of(patterns_.begin(), patterns_.end(),
                       [&](const std::string& p) { return haystack.find(p) != std::string_view::npos; });
  }

 private:
  std::vector<std::string> patterns_;
};
}  // namespace

Result<std::unique_ptr<Matcher>, std::string> Matcher::build(std::span<const std::string_view> patterns) {
  std::vector<std::string> copies(patterns.begin(), patterns.end());
  return std::unique_ptr<Matcher>(new NaiveMatcher(std::move(copies)));
}
}  // namespace zv::aho_corasick
