// Decoding tables for the canonical Huffman codes of Deflate64 blocks.
//
// A block's codes are given only as code lengths (RFC 1951 3.2.2); the codes
// themselves follow from the canonical assignment. Deflate packs codewords
// starting with their most significant bit while every other field is read
// least significant bit first, so a table is indexed by the next bits of the
// stream taken as they come, which is the codeword bit-reversed.
//
// Each table is a primary table indexed by the next `primary_bits` bits of
// the stream plus sub-tables for the few codewords that are longer: a primary
// slot covering such codewords points to a sub-table indexed by the bits that
// follow. One lookup resolves nearly every symbol; two resolve all of them.
//
// Entries are 32-bit words, so the decoding loop reads one word per lookup:
//   bits  0-3   stream bits this entry accounts for at its level (the whole
//               codeword in the primary table, the rest of it in a sub-table)
//   bits  4-6   TableEntryKind
//   bits  8-12  extra bits that follow the codeword (length, distance or
//               repeat count), or the index width of the sub-table pointed to
//   bits 16-31  literal byte / precode symbol, base value, or sub-table offset
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "result.h"

namespace zv::zip::deflate64 {

enum class TableEntryKind : uint32_t {
  kLiteral = 0,     // a literal byte, or a code-length (precode) symbol
  kBase = 1,        // a match length or distance: value + extra bits
  kEndOfBlock = 2,  // literal/length symbol 256
  kSubtable = 3,    // the codeword continues in a sub-table
  kInvalid = 4,     // no codeword, or a symbol that has no meaning
};

constexpr uint32_t make_entry(TableEntryKind kind, uint32_t value, uint32_t extra_bits = 0, uint32_t code_bits = 0) {
  return value << 16 | extra_bits << 8 | static_cast<uint32_t>(kind) << 4 | code_bits;
}
constexpr unsigned entry_code_bits(uint32_t entry) { return entry & 0xF; }
constexpr TableEntryKind entry_kind(uint32_t entry) { return static_cast<TableEntryKind>((entry >> 4) & 0x7); }
constexpr bool entry_is_literal(uint32_t entry) { return (entry & 0x70) == 0; }
constexpr unsigned entry_extra_bits(uint32_t entry) { return (entry >> 8) & 0x1F; }
constexpr uint32_t entry_value(uint32_t entry) { return entry >> 16; }

inline constexpr unsigned kMaxCodeBits = 15;    // RFC 1951 3.2.2
inline constexpr size_t kLitLenSymbols = 288;   // 286 and 287 take part in codes only
inline constexpr size_t kDistanceSymbols = 32;  // Deflate64 uses all 32
inline constexpr size_t kPrecodeSymbols = 19;   // code-length alphabet, RFC 1951 3.2.7
inline constexpr unsigned kMaxPrecodeBits = 7;  // 3-bit code lengths

// Table sizes. A sub-table exists only for a primary slot under which some
// codeword is longer than the primary bits; in a complete code that slot's
// subtree has at least two leaves, so there are at most symbols / 2
// sub-tables, each at most 2^(15 - primary bits) entries. (Incomplete codes
// are accepted only when they are a single one-bit codeword, which needs no
// sub-table.) These bounds are loose but provable; the unused tail is never
// touched, so it costs address space rather than cache.
inline constexpr unsigned kLitLenPrimaryBits = 11;
inline constexpr size_t kLitLenCapacity =
    (size_t{1} << kLitLenPrimaryBits) + kLitLenSymbols / 2 * (size_t{1} << (kMaxCodeBits - kLitLenPrimaryBits));
inline constexpr unsigned kDistancePrimaryBits = 8;
inline constexpr size_t kDistanceCapacity =
    (size_t{1} << kDistancePrimaryBits) + kDistanceSymbols / 2 * (size_t{1} << (kMaxCodeBits - kDistancePrimaryBits));
inline constexpr unsigned kPrecodePrimaryBits = kMaxPrecodeBits;  // never needs a sub-table
inline constexpr size_t kPrecodeCapacity = size_t{1} << kPrecodePrimaryBits;

template <unsigned kPrimaryBits, size_t kCapacity>
struct DecodeTable {
  static constexpr unsigned primary_bits = kPrimaryBits;
  static constexpr uint64_t primary_mask = (uint64_t{1} << kPrimaryBits) - 1;
  std::array<uint32_t, kCapacity> entries{};
};

using LitLenTable = DecodeTable<kLitLenPrimaryBits, kLitLenCapacity>;
using DistanceTable = DecodeTable<kDistancePrimaryBits, kDistanceCapacity>;
using PrecodeTable = DecodeTable<kPrecodePrimaryBits, kPrecodeCapacity>;

// Why a set of code lengths describes no usable code.
enum class CodeFault {
  kOverSubscribed,  // more codewords than the code space holds
  kIncomplete,      // code space left over where the format does not allow it
  kTooLarge,        // would overflow the table (cannot happen for valid codes)
};

// Each builder takes one code length per symbol (0 = symbol unused, at most
// 15, or 7 for the precode); the lengths come straight from the stream and
// are otherwise untrusted. On failure the table's contents are unspecified.
//
// Literal/length and distance codes may be incomplete only in the one way
// RFC 1951 3.2.7 foresees (a single codeword of one bit), and the distance
// code may be empty (a block of literals only). The precode must be complete.
Result<Unit, CodeFault> build_litlen_table(std::span<const uint8_t, kLitLenSymbols> lengths, LitLenTable& table);
Result<Unit, CodeFault> build_distance_table(std::span<const uint8_t, kDistanceSymbols> lengths, DistanceTable& table);
Result<Unit, CodeFault> build_precode_table(std::span<const uint8_t, kPrecodeSymbols> lengths, PrecodeTable& table);

// The fixed codes of block type 1 (RFC 1951 3.2.6), with all 32 distance
// codes meaningful as Deflate64 wants.
void build_fixed_tables(LitLenTable& litlen, DistanceTable& distance);

}  // namespace zv::zip::deflate64
