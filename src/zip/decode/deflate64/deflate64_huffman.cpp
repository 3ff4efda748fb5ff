// Building Deflate64's Huffman decoding tables from code lengths.
//
// The construction follows the canonical code of RFC 1951 3.2.2: codewords
// are handed out in order of (length, symbol), each one the previous plus one,
// shifted left whenever the length grows. Walking the symbols in that order
// places every codeword in its table slots in one pass.
#include "zip/decode/deflate64/deflate64_huffman.h"

namespace zv::zip::deflate64 {
namespace {

// Deflate64 differs from Deflate in the meaning of two symbols only: length
// code 285 is "3 + 16 extra bits" instead of 258, and distance codes 30 and
// 31 are used (base 32769 and 49153, 14 extra bits), which needs the 64 KiB
// window.
struct BaseAndExtra {
  uint16_t base;
  uint8_t extra_bits;
};
constexpr std::array<BaseAndExtra, 29> kLengthCodes = {{
    {3, 0},  {4, 0},  {5, 0},  {6, 0},   {7, 0},   {8, 0},   {9, 0},   {10, 0},  {11, 1}, {13, 1},
    {15, 1}, {17, 1}, {19, 2}, {23, 2},  {27, 2},  {31, 2},  {35, 3},  {43, 3},  {51, 3}, {59, 3},
    {67, 4}, {83, 4}, {99, 4}, {115, 4}, {131, 5}, {163, 5}, {195, 5}, {227, 5}, {3, 16},
}};
constexpr std::array<BaseAndExtra, kDistanceSymbols> kDistanceCodes = {{
    {1, 0},     {2, 0},     {3, 0},     {4, 0},      {5, 1},      {7, 1},      {9, 2},      {13, 2},
    {17, 3},    {25, 3},    {33, 4},    {49, 4},     {65, 5},     {97, 5},     {129, 6},    {193, 6},
    {257, 7},   {385, 7},   {513, 8},   {769, 8},    {1025, 9},   {1537, 9},   {2049, 10},  {3073, 10},
    {4097, 11}, {6145, 11}, {8193, 12}, {12289, 12}, {16385, 13}, {24577, 13}, {32769, 14}, {49153, 14},
}};

// What each symbol means, as a table entry without its code bits.
constexpr std::array<uint32_t, kLitLenSymbols> make_litlen_meanings() {
  std::array<uint32_t, kLitLenSymbols> meanings{};
  for (uint32_t symbol = 0; symbol < 256; ++symbol) {
    meanings[symbol] = make_entry(TableEntryKind::kLiteral, symbol);
  }
  meanings[256] = make_entry(TableEntryKind::kEndOfBlock, 0);
  for (size_t i = 0; i < kLengthCodes.size(); ++i) {
    meanings[257 + i] = make_entry(TableEntryKind::kBase, kLengthCodes[i].base, kLengthCodes[i].extra_bits);
  }
  // 286 and 287 occupy code space (the fixed code assigns them codewords) but
  // stand for nothing; a stream that uses one is invalid.
  meanings[286] = make_entry(TableEntryKind::kInvalid, 0);
  meanings[287] = make_entry(TableEntryKind::kInvalid, 0);
  return meanings;
}
constexpr std::array<uint32_t, kDistanceSymbols> make_distance_meanings() {
  std::array<uint32_t, kDistanceSymbols> meanings{};
  for (size_t i = 0; i < kDistanceCodes.size(); ++i) {
    meanings[i] = make_entry(TableEntryKind::kBase, kDistanceCodes[i].base, kDistanceCodes[i].extra_bits);
  }
  return meanings;
}
// RFC 1951 3.2.7: 0-15 are lengths; 16 repeats the previous length 3-6 times
// (2 extra bits), 17 writes 3-10 zeros (3 bits), 18 writes 11-138 zeros (7).
constexpr std::array<uint32_t, kPrecodeSymbols> make_precode_meanings() {
  std::array<uint32_t, kPrecodeSymbols> meanings{};
  for (uint32_t symbol = 0; symbol < 16; ++symbol) {
    meanings[symbol] = make_entry(TableEntryKind::kLiteral, symbol);
  }
  meanings[16] = make_entry(TableEntryKind::kLiteral, 16, 2);
  meanings[17] = make_entry(TableEntryKind::kLiteral, 17, 3);
  meanings[18] = make_entry(TableEntryKind::kLiteral, 18, 7);
  return meanings;
}

constexpr auto kLitLenMeanings = make_litlen_meanings();
constexpr auto kDistanceMeanings = make_distance_meanings();
constexpr auto kPrecodeMeanings = make_precode_meanings();

enum class Completeness {
  kRequired,           // the precode
  kSingleCodeAllowed,  // literal/length and distance codes
};

uint32_t reverse_bits(uint32_t code, unsigned length) {
  uint32_t reversed = 0;
  for (unsigned i = 0; i < length; ++i) {
    reversed = reversed << 1 | (code & 1);
    code >>= 1;
  }
  return reversed;
}

// Fills `table` (primary table first, sub-tables after it) for the code
// given by `lengths`, with each symbol's slots holding meanings[symbol] plus
// its code bits at that level.
Result<Unit, CodeFault> build_table(std::span<const uint8_t> lengths, std::span<const uint32_t> meanings,
                                    unsigned primary_bits, Completeness completeness, std::span<uint32_t> table) {
  std::array<uint16_t, kMaxCodeBits + 1> count{};
  for (uint8_t length : lengths) ++count[length];
  count[0] = 0;

  // Kraft check: `space` is the number of free codewords of the current
  // length; it may never go negative, and at the end it is zero for a
  // complete code.
  int32_t space = 1;
  unsigned max_length = 0;
  for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
    space = space * 2 - count[length];
    if (space < 0) return fail(CodeFault::kOverSubscribed);
    if (count[length] != 0) max_length = length;
  }

  const size_t primary_size = size_t{1} << primary_bits;
  // Unassigned primary slots fail once all primary bits are known: only then
  // is it certain that no codeword starts there.
  const uint32_t unassigned = make_entry(TableEntryKind::kInvalid, 0, 0, primary_bits);
  for (size_t i = 0; i < primary_size; ++i) table[i] = unassigned;

  if (space != 0) {
    const bool empty = max_length == 0;
    const bool single_one_bit_code = max_length == 1;  // then count[1] == 1, as space > 0
    if (completeness == Completeness::kRequired || !(empty || single_one_bit_code)) {
      return fail(CodeFault::kIncomplete);
    }
  }
  if (max_length == 0) return Unit{};

  // Symbols in canonical order: by code length, then by symbol.
  std::array<uint16_t, kMaxCodeBits + 2> first_of_length{};
  for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
    first_of_length[length + 1] = first_of_length[length] + count[length];
  }
  const size_t num_codes = first_of_length[kMaxCodeBits + 1];
  std::array<uint16_t, kLitLenSymbols> sorted{};
  for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    if (lengths[symbol] != 0) sorted[first_of_length[lengths[symbol]]++] = static_cast<uint16_t>(symbol);
  }

  // `remaining` counts the codewords of each length not yet placed; it sizes
  // each sub-table to the longest codeword that falls under its prefix.
  std::array<uint16_t, kMaxCodeBits + 1> remaining = count;
  uint32_t code = 0;
  unsigned code_length = lengths[sorted[0]];
  size_t next_subtable = primary_size;
  uint32_t current_prefix = UINT32_MAX;
  size_t subtable_offset = 0;
  unsigned subtable_bits = 0;
  for (size_t i = 0; i < num_codes; ++i) {
    const uint16_t symbol = sorted[i];
    const unsigned length = lengths[symbol];
    code <<= length - code_length;
    code_length = length;
    const uint32_t reversed = reverse_bits(code, length);
    if (length <= primary_bits) {
      const uint32_t entry = meanings[symbol] | length;
      for (size_t slot = reversed; slot < primary_size; slot += size_t{1} << length) {
        table[slot] = entry;
      }
    } else {
      const uint32_t prefix = reversed & static_cast<uint32_t>(primary_size - 1);
      if (prefix != current_prefix) {
        // Codewords sharing a prefix are consecutive in canonical order, so
        // the ones under this prefix are the next ones, shortest first; grow
        // the sub-table until they fill it.
        subtable_bits = length - primary_bits;
        int32_t left = int32_t{1} << subtable_bits;
        while (primary_bits + subtable_bits < max_length) {
          left -= remaining[primary_bits + subtable_bits];
          if (left <= 0) break;
          ++subtable_bits;
          left <<= 1;
        }
        subtable_offset = next_subtable;
        const size_t subtable_size = size_t{1} << subtable_bits;
        if (subtable_offset + subtable_size > table.size()) return fail(CodeFault::kTooLarge);
        next_subtable += subtable_size;
        const uint32_t sub_unassigned = make_entry(TableEntryKind::kInvalid, 0, 0, subtable_bits);
        for (size_t slot = 0; slot < subtable_size; ++slot) table[subtable_offset + slot] = sub_unassigned;
        table[prefix] =
            make_entry(TableEntryKind::kSubtable, static_cast<uint32_t>(subtable_offset), subtable_bits, primary_bits);
        current_prefix = prefix;
      }
      const unsigned rest = length - primary_bits;
      const uint32_t entry = meanings[symbol] | rest;
      for (size_t slot = reversed >> primary_bits; slot < (size_t{1} << subtable_bits); slot += size_t{1} << rest) {
        table[subtable_offset + slot] = entry;
      }
    }
    --remaining[length];
    ++code;
  }
  return Unit{};
}

}  // namespace

Result<Unit, CodeFault> build_litlen_table(std::span<const uint8_t, kLitLenSymbols> lengths, LitLenTable& table) {
  return build_table(lengths, kLitLenMeanings, LitLenTable::primary_bits, Completeness::kSingleCodeAllowed,
                     table.entries);
}

Result<Unit, CodeFault> build_distance_table(std::span<const uint8_t, kDistanceSymbols> lengths, DistanceTable& table) {
  return build_table(lengths, kDistanceMeanings, DistanceTable::primary_bits, Completeness::kSingleCodeAllowed,
                     table.entries);
}

Result<Unit, CodeFault> build_precode_table(std::span<const uint8_t, kPrecodeSymbols> lengths, PrecodeTable& table) {
  return build_table(lengths, kPrecodeMeanings, PrecodeTable::primary_bits, Completeness::kRequired, table.entries);
}

void build_fixed_tables(LitLenTable& litlen, DistanceTable& distance) {
  std::array<uint8_t, kLitLenSymbols> litlen_lengths{};
  for (size_t symbol = 0; symbol < kLitLenSymbols; ++symbol) {
    litlen_lengths[symbol] = symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
  }
  std::array<uint8_t, kDistanceSymbols> distance_lengths{};
  distance_lengths.fill(5);
  // Both codes are complete, so building them cannot fail.
  (void)build_litlen_table(litlen_lengths, litlen);
  (void)build_distance_table(distance_lengths, distance);
}

}  // namespace zv::zip::deflate64
