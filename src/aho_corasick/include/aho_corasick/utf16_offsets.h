// Byte offsets in the UTF-8 form of a JavaScript string, turned back into the
// UTF-16 code unit offsets the string's own methods use.
//
// The text comes from the engine's UTF-8 conversion, so it is well formed: a
// lone surrogate arrives as U+FFFD (three bytes, one unit), and only a
// four-byte sequence stands for a surrogate pair (two units).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zv::aho_corasick {

class Utf16Offsets {
 public:
  Utf16Offsets(const uint8_t* text, size_t size) : text_(text), size_(size) {}

  // The unit offset of `byte_offset` (at most the text's size). Offsets are
  // asked in non-decreasing order, as a search reports them: each call
  // counts on from where the last one stopped.
  uint64_t at(uint64_t byte_offset) {
    // Eight bytes at a time: every byte but a continuation byte (10xxxxxx)
    // starts a unit, and a four-byte lead (11110xxx) one more.
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    for (; byte_offset - byte_ >= 8; byte_ += 8) {
      uint64_t w = 0;
      std::memcpy(&w, text_ + byte_, sizeof w);
      if ((w & kHigh) == 0) {
        unit_ += 8;
        continue;
      }
      uint64_t continuation = w & ~(w << 1) & kHigh;
      uint64_t four_byte_lead = w & (w << 1) & (w << 2) & (w << 3) & kHigh;
      unit_ += 8 - high_bits(continuation) + high_bits(four_byte_lead);
    }
    for (; byte_ < byte_offset; ++byte_) {
      uint8_t b = text_[byte_];
      // Every lead byte starts one code unit; a four-byte sequence is a
      // surrogate pair. (Lone surrogates arrive as U+FFFD: one unit, 3 bytes.)
      if ((b & 0xC0) != 0x80) unit_ += b >= 0xF0 ? 2 : 1;
    }
    return unit_;
  }

  // Whether a character starts at `byte_offset` (or the text ends there): an
  // empty pattern also "occurs" inside a character's bytes, where a string
  // has no offset.
  bool on_boundary(uint64_t byte_offset) const { return byte_offset >= size_ || (text_[byte_offset] & 0xC0) != 0x80; }

  // How many bytes of `mask` have their high bit set (no other bit is): the
  // multiplication sums the eight 0-or-1 bytes into the top one, with no
  // dependence on a population-count instruction.
  static uint64_t high_bits(uint64_t mask) { return ((mask >> 7) * 0x0101010101010101ull) >> 56; }

 private:
  const uint8_t* text_;
  size_t size_;
  uint64_t byte_ = 0;
  uint64_t unit_ = 0;
};

}  // namespace zv::aho_corasick
