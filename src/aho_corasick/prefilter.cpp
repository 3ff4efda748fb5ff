#include "aho_corasick/prefilter.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "aho_corasick/byte_frequency.h"

namespace zv::aho_corasick {
namespace {
// Costs are in automaton steps per text byte; a plain scan of a long text,
// interleaved, costs about a third of a step. A prefilter pays for its own
// scan plus, at each candidate, a restart and a few steps of the automaton.
constexpr double kPlainScanCost = 0.35;
constexpr double kByteScanCost = 0.04;
constexpr double kTeddyScanCost = 0.10;
constexpr double kCandidateCost = 12.0;

double frequency(uint8_t byte) { return typical_byte_frequency(byte) / 1e6; }

struct ByteChoice {
  std::array<uint8_t, 3> bytes{};
  int count = 0;
  double density = 0;     // expected hits per text byte
  size_t max_offset = 0;  // rare bytes only
};

std::optional<ByteChoice> choose_start_bytes(const PatternSet& set) {
  bool seen[256] = {};
  ByteChoice choice;
  for (std::string_view p : set.kept) {
    uint8_t first = static_cast<uint8_t>(p[0]);
    if (seen[first]) continue;
    seen[first] = true;
    if (choice.count == 3) return std::nullopt;
    choice.bytes[choice.count++] = first;
    choice.density += frequency(first);
  }
  if (choice.count == 0) return std::nullopt;
  return choice;
}

// Greedy weighted set cover: repeatedly take the byte with the lowest
// frequency per still-uncovered pattern containing it, at most three times.
std::optional<ByteChoice> choose_rare_bytes(const PatternSet& set) {
  const std::vector<std::string_view>& kept = set.kept;
  if (kept.empty()) return std::nullopt;
  std::vector<uint8_t> covered(kept.size(), 0);
  size_t uncovered = kept.size();
  ByteChoice choice;
  bool chosen[256] = {};
  while (uncovered > 0) {
    if (choice.count == 3) return std::nullopt;
    std::array<size_t, 256> holders{};
    std::array<uint32_t, 256> stamp{};
    for (size_t i = 0; i < kept.size(); ++i) {
      if (covered[i]) continue;
      for (char c : kept[i]) {
        uint8_t b = static_cast<uint8_t>(c);
        if (stamp[b] == i + 1) continue;
        stamp[b] = static_cast<uint32_t>(i + 1);
        ++holders[b];
      }
    }
    int best = -1;
    double best_score = 0;
    for (int b = 0; b < 256; ++b) {
      if (holders[b] == 0 || chosen[b]) continue;
      double score = frequency(static_cast<uint8_t>(b)) / static_cast<double>(holders[b]);
      if (best < 0 || score < best_score) {
        best = b;
        best_score = score;
      }
    }
    if (best < 0) return std::nullopt;
    chosen[best] = true;
    choice.bytes[choice.count++] = static_cast<uint8_t>(best);
    choice.density += frequency(static_cast<uint8_t>(best));
    for (size_t i = 0; i < kept.size(); ++i) {
      if (!covered[i] && kept[i].find(static_cast<char>(best)) != std::string_view::npos) {
        covered[i] = 1;
        --uncovered;
      }
    }
  }
  // Each pattern's earliest chosen byte bounds how far back its start lies.
  for (std::string_view p : kept) {
    size_t offset = p.size();
    for (int k = 0; k < choice.count; ++k) {
      offset = std::min(offset, p.find(static_cast<char>(choice.bytes[k])));
    }
    choice.max_offset = std::max(choice.max_offset, offset);
  }
  return choice;
}

// Upper bound on the share of text positions that pass some bucket.
double teddy_density(const Teddy& teddy) {
  double total = 0;
  for (size_t bucket = 0; bucket < Teddy::kBuckets; ++bucket) {
    uint8_t bit = static_cast<uint8_t>(1u << bucket);
    double pass = 1;
    for (size_t j = 0; j < teddy.width(); ++j) {
      double share = 0;
      for (int b = 0; b < 256; ++b) {
        if (teddy.low_masks(j)[b & 0x0F] & teddy.high_masks(j)[b >> 4] & bit)
          share += frequency(static_cast<uint8_t>(b));
      }
      pass *= share;
    }
    total += pass;
  }
  return total;
}
}  // namespace

Prefilter Prefilter::choose(const PatternSet& set, BuildOptions::Prefilter requested, SimdLevel level) {
  Prefilter result;
  result.level_ = level;
  if (set.kept.empty() || requested == BuildOptions::Prefilter::kNone) return result;
  const bool automatic = requested == BuildOptions::Prefilter::kAuto;

  double best_cost = kPlainScanCost;
  if (automatic || requested == BuildOptions::Prefilter::kStartBytes) {
    if (auto start = choose_start_bytes(set)) {
      double cost = kByteScanCost + start->density * kCandidateCost;
      if (!automatic || cost < best_cost) {
        best_cost = cost;
        result.kind_ = Kind::kStartBytes;
        result.scan_ = ByteScan(start->bytes.data(), start->count, level);
      }
    }
  }
  if (automatic || requested == BuildOptions::Prefilter::kRareBytes) {
    if (auto rare = choose_rare_bytes(set)) {
      double cost = kByteScanCost + rare->density * (kCandidateCost + static_cast<double>(rare->max_offset));
      if (!automatic || cost < best_cost) {
        best_cost = cost;
        result.kind_ = Kind::kRareBytes;
        result.scan_ = ByteScan(rare->bytes.data(), rare->count, level);
        result.rare_max_offset_ = rare->max_offset;
      }
    }
  }
  if ((automatic || requested == BuildOptions::Prefilter::kTeddy) && set.kept.size() <= Teddy::kMaxPatterns) {
    Teddy teddy(set.kept, level);
    double cost = kTeddyScanCost + teddy_density(teddy) * kCandidateCost;
    if (!automatic || cost < best_cost) {
      best_cost = cost;
      result.kind_ = Kind::kTeddy;
      result.teddy_ = teddy;
    }
  }
  return result;
}

std::string Prefilter::describe() const {
  switch (kind_) {
    case Kind::kNone: return "none";
    case Kind::kStartBytes: return "start-bytes(" + std::to_string(scan_.count()) + ")-" + simd_level_name(level_);
    case Kind::kRareBytes:
      return "rare-bytes(" + std::to_string(scan_.count()) + ",back=" + std::to_string(rare_max_offset_) + ")-" +
             simd_level_name(level_);
    case Kind::kTeddy: return "teddy(width=" + std::to_string(teddy_.width()) + ")-" + simd_level_name(teddy_.level());
  }
  return "none";
}

}  // namespace zv::aho_corasick
