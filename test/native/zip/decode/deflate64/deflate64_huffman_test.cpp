// Deflate64's Huffman decoding tables: which code-length sets are accepted,
// and that every codeword of an accepted code resolves, through the primary
// table and its sub-tables, to its own symbol with its own length.
#include "zip/decode/deflate64/deflate64_huffman.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "canonical_codes.h"

namespace zv::zip::deflate64 {
namespace {

using testing::canonical_codes;

// Reverses a codeword so that its first bit lands in bit 0, because the tables are indexed by the
// low bits of the input. Codeword 110 of length 3 becomes 011.
uint64_t stream_bits(uint32_t code, unsigned length) {
  uint64_t reversed = 0;
  for (unsigned i = 0; i < length; ++i) reversed |= uint64_t{(code >> (length - 1 - i)) & 1} << i;
  return reversed;
}

struct Resolved {
  uint32_t entry;
  unsigned total_bits;
};

// Looks a codeword up with at most one hop into a sub-table. In a kSubtable entry the value is
// where the sub-table starts in the same array, and the extra bits give the width of its index.
template <typename Table>
Resolved resolve(const Table& table, uint64_t bits) {
  uint32_t entry = table.entries[bits & Table::primary_mask];
  unsigned total = entry_code_bits(entry);
  if (entry_kind(entry) == TableEntryKind::kSubtable) {
    const uint64_t index = (bits >> Table::primary_bits) & ((uint64_t{1} << entry_extra_bits(entry)) - 1);
    entry = table.entries[entry_value(entry) + index];
    // Both levels count: the link's code bits plus those of the final entry must add up to the
    // codeword's full length.
    total += entry_code_bits(entry);
  }
  return {entry, total};
}

// A random complete code over `symbols` symbols with `used` codewords: split
// random leaves of a full binary tree, sometimes always the deepest, which
// makes the long, lopsided codes that need sub-tables.
std::vector<uint8_t> random_complete_lengths(size_t symbols, size_t used, std::mt19937& random) {
  // Two one-bit leaves already fill the code space, and each split keeps it full, since a leaf of
  // depth d gives way to two of depth d + 1. The result is therefore complete wherever the loop
  // stops, and has at least two codewords.
  std::vector<uint8_t> depths = {1, 1};
  const bool lopsided = random() % 2 == 0;
  while (depths.size() < used) {
    std::vector<size_t> splittable;
    for (size_t i = 0; i < depths.size(); ++i) {
      if (depths[i] < kMaxCodeBits) splittable.push_back(i);
    }
    if (splittable.empty()) break;
    size_t pick = splittable[random() % splittable.size()];
    if (lopsided) {
      // Leaves already at kMaxCodeBits are not candidates, so the deepest one that can still grow
      // is split. From {1, 1} this gives {2, 1, 2}, then {3, 1, 2, 3}.
      pick = *std::max_element(splittable.begin(), splittable.end(),
                               [&](size_t a, size_t b) { return depths[a] < depths[b]; });
    }
    ++depths[pick];
    depths.push_back(depths[pick]);
  }
  std::vector<uint8_t> lengths(symbols, 0);
  std::vector<size_t> order(symbols);
  for (size_t i = 0; i < symbols; ++i) order[i] = i;
  // Shuffling spreads the depths over arbitrary symbols, so literals, end-of-block and length
  // codes all get short and long codewords. The order holds distinct symbols, so no depth
  // overwrites another.
  std::shuffle(order.begin(), order.end(), random);
  for (size_t i = 0; i < depths.size(); ++i) lengths[order[i]] = depths[i];
  return lengths;
}

TEST(Deflate64Huffman, EveryCodewordOfRandomCompleteCodesResolves) {
  std::mt19937 random(1234);
  for (int trial = 0; trial < 400; ++trial) {
    // Ranges from 2 to kLitLenSymbols, so there are never more codewords than symbols to carry
    // them.
    const size_t used = 2 + random() % (kLitLenSymbols - 1);
    std::vector<uint8_t> lengths = random_complete_lengths(kLitLenSymbols, used, random);
    LitLenTable table;
    std::array<uint8_t, kLitLenSymbols> fixed_size{};
    std::copy(lengths.begin(), lengths.end(), fixed_size.begin());
    ASSERT_TRUE(build_litlen_table(fixed_size, table).ok()) << "trial " << trial;
    const std::vector<uint32_t> codes = canonical_codes(lengths);
    for (size_t symbol = 0; symbol < kLitLenSymbols; ++symbol) {
      if (lengths[symbol] == 0) continue;
      // Whatever bits follow the codeword must not matter.
      const uint64_t bits = stream_bits(codes[symbol], lengths[symbol]) | (uint64_t{random()} << lengths[symbol]);
      const Resolved resolved = resolve(table, bits);
      ASSERT_EQ(resolved.total_bits, lengths[symbol]) << "trial " << trial << " symbol " << symbol;
      if (symbol < 256) {
        ASSERT_EQ(entry_kind(resolved.entry), TableEntryKind::kLiteral);
        ASSERT_EQ(entry_value(resolved.entry), symbol);
      } else if (symbol == 256) {
        ASSERT_EQ(entry_kind(resolved.entry), TableEntryKind::kEndOfBlock);
      } else if (symbol < 286) {
        ASSERT_EQ(entry_kind(resolved.entry), TableEntryKind::kBase);
      } else {
        // Symbols 286 and 287 may own codewords in an accepted code. Building the table succeeds,
        // and the error shows only when one of them is looked up.
        ASSERT_EQ(entry_kind(resolved.entry), TableEntryKind::kInvalid);
      }
    }
  }
}

TEST(Deflate64Huffman, DistanceCodesCarryDeflate64Meanings) {
  std::array<uint8_t, kDistanceSymbols> lengths{};
  // Thirty-two codewords of 5 bits fill the code space exactly (32/32), so symbols 30 and 31 get
  // codewords too.
  lengths.fill(5);
  DistanceTable table;
  ASSERT_TRUE(build_distance_table(lengths, table).ok());
  const std::vector<uint32_t> codes = canonical_codes(std::vector<uint8_t>(lengths.begin(), lengths.end()));
  struct Expected {
    unsigned symbol;
    uint32_t base;
    unsigned extra_bits;
  };
  // The last three ranges join without a gap: 24577 + 8191 = 32768, 32769 + 16383 = 49152, and
  // 49153 + 16383 = 65536.
  for (const Expected& expected : {Expected{0, 1, 0}, Expected{4, 5, 1}, Expected{29, 24577, 13},
                                   Expected{30, 32769, 14}, Expected{31, 49153, 14}}) {
    const Resolved resolved = resolve(table, stream_bits(codes[expected.symbol], 5));
    EXPECT_EQ(entry_kind(resolved.entry), TableEntryKind::kBase);
    EXPECT_EQ(entry_value(resolved.entry), expected.base) << "distance symbol " << expected.symbol;
    EXPECT_EQ(entry_extra_bits(resolved.entry), expected.extra_bits);
  }
}

// Plain Deflate gives this symbol the one length 258 with no extra bits. Here it spans 3 to 3 +
// 65535 = 65538.
TEST(Deflate64Huffman, LengthCode285IsThreePlusSixteenBits) {
  LitLenTable litlen;
  DistanceTable distance;
  build_fixed_tables(litlen, distance);
  // Fixed code of 285: 8 bits, 0xC5.
  const Resolved resolved = resolve(litlen, stream_bits(0xC5, 8));
  EXPECT_EQ(entry_kind(resolved.entry), TableEntryKind::kBase);
  EXPECT_EQ(entry_value(resolved.entry), 3u);
  EXPECT_EQ(entry_extra_bits(resolved.entry), 16u);
}

struct LengthSetCase {
  const char* name;
  std::vector<uint8_t> lengths;  // the rest are zero
  // The precode needs its own flag because it gets no exception for a single codeword or an empty
  // set.
  bool accepted_as_litlen_or_distance;
  bool accepted_as_precode;
};

TEST(Deflate64Huffman, AcceptsOnlyCompleteCodesAndTheSingleCodeException) {
  // A set is complete when the sum of 2^-length is exactly 1: {1, 2, 2} gives 1, {1, 1, 7} gives 1
  // + 1/128, and {1, 2} gives 3/4.
  const std::vector<LengthSetCase> cases = {
      {"complete: 1, 2, 2", {1, 2, 2}, true, true},
      {"complete: sixteen of 4 bits", std::vector<uint8_t>(16, 4), true, true},
      {"over-subscribed: three of 1 bit", {1, 1, 1}, false, false},
      {"over-subscribed: 1, 1, 7", {1, 1, 7}, false, false},
      {"incomplete: 1, 2", {1, 2}, false, false},
      {"incomplete: three of 2 bits", {2, 2, 2}, false, false},
      {"single one-bit codeword (RFC 1951 3.2.7)", {1}, true, false},
      {"single two-bit codeword", {2}, false, false},
      {"no codewords at all", {}, true, false},
  };
  for (const LengthSetCase& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    std::array<uint8_t, kDistanceSymbols> distance_lengths{};
    std::array<uint8_t, kLitLenSymbols> litlen_lengths{};
    std::array<uint8_t, kPrecodeSymbols> precode_lengths{};
    // The same lengths go into all three arrays, so a case must fit the smallest one; the longest
    // here has 16 lengths.
    std::copy(test_case.lengths.begin(), test_case.lengths.end(), distance_lengths.begin());
    std::copy(test_case.lengths.begin(), test_case.lengths.end(), litlen_lengths.begin());
    std::copy(test_case.lengths.begin(), test_case.lengths.end(), precode_lengths.begin());
    DistanceTable distance;
    LitLenTable litlen;
    PrecodeTable precode;
    EXPECT_EQ(build_distance_table(distance_lengths, distance).ok(), test_case.accepted_as_litlen_or_distance);
    EXPECT_EQ(build_litlen_table(litlen_lengths, litlen).ok(), test_case.accepted_as_litlen_or_distance);
    // Precode lengths are sent in 3 bits each, so a set with a length above 7 has no meaning for
    // that table.
    if (test_case.lengths.size() <= kPrecodeSymbols &&
        std::all_of(test_case.lengths.begin(), test_case.lengths.end(), [](uint8_t l) { return l <= 7; })) {
      EXPECT_EQ(build_precode_table(precode_lengths, precode).ok(), test_case.accepted_as_precode);
    }
  }
}

TEST(Deflate64Huffman, UnassignedSlotsOfTheSingleCodeAreInvalid) {
  std::array<uint8_t, kDistanceSymbols> lengths{};
  // As the only codeword, symbol 7 gets the single bit 0, which leaves every input starting with 1
  // unassigned.
  lengths[7] = 1;
  DistanceTable table;
  ASSERT_TRUE(build_distance_table(lengths, table).ok());
  const Resolved used = resolve(table, 0b0);
  EXPECT_EQ(entry_kind(used.entry), TableEntryKind::kBase);
  EXPECT_EQ(used.total_bits, 1u);
  const Resolved unused = resolve(table, 0b1);
  EXPECT_EQ(entry_kind(unused.entry), TableEntryKind::kInvalid);
  // Known to be invalid only once all primary bits are in.
  EXPECT_EQ(unused.total_bits, kDistancePrimaryBits);
}

}  // namespace
}  // namespace zv::zip::deflate64
