// The range decoder of PPMd variant I: Dmitry Subbotin's carry-less range
// coder with 32-bit low/range, as the format's encoder writes it.
//
// Carry-less means the encoder never propagates a carry into bytes it has
// already written; instead, when the range gets small while the top bytes of
// low and low + range still differ, it shrinks the range to end at the next
// 2^24 boundary. The decoder mirrors low and range exactly (they depend only on
// the intervals decoded, never on the input bytes), so normalisation takes at
// most a few bytes per decoded interval whatever the input.
//
// Input comes from a window of bytes. Past its end the decoder reads zero
// bytes and keeps counting, so the caller can tell afterwards whether a symbol
// needed bytes that were not there (a truncated stream) without a check in the
// byte fetch of every caller.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv::zip::ppmd {

class RangeDecoder {
 public:
  static constexpr uint32_t kTop = 1u << 24;
  static constexpr uint32_t kBottom = 1u << 15;

  void set_input(const uint8_t* data, size_t len) {
    data_ = data;
    len_ = len;
    pos_ = 0;
  }
  // Bytes taken from the window so far (more than its length after an overrun).
  size_t position() const { return pos_; }
  size_t available() const { return pos_ < len_ ? len_ - pos_ : 0; }
  // Whether reads went past the window end.
  bool overran() const { return pos_ > len_; }

  // Reads the first four code bytes. A code of 0xFFFFFFFF can never come out of
  // the encoder (low starts at 0 and the range at 0xFFFFFFFF), so it marks a
  // stream that is not PPMd data.
  bool start() {
    low_ = 0;
    range_ = 0xFFFFFFFF;
    code_ = 0;
    for (int i = 0; i < 4; i++) code_ = (code_ << 8) | next_byte();
    return code_ != 0xFFFFFFFF;
  }

  uint32_t range() const { return range_; }
  // Nothing of the code value is left over when the encoder's final flush was
  // read completely.
  bool finished_cleanly() const { return code_ == 0; }

  // Scales the range to `total` and returns the position of the code in it
  // (possibly >= total in a corrupt stream; the caller checks).
  uint32_t threshold(uint32_t total) {
    range_ /= total;
    return code_ / range_;
  }
  // Consumes the interval [start, start + size) of the scaled range.
  void decode(uint32_t start, uint32_t size) {
    start *= range_;
    low_ += start;
    code_ -= start;
    range_ *= size;
    normalize();
  }

  // Binary decisions use a fixed total of 2^14 with probability `prob` for 0.
  bool decode_bit_is_zero(uint32_t prob) {
    const uint32_t zero_size = (range_ >> 14) * prob;
    if (code_ < zero_size) {
      range_ = zero_size;
      normalize();
      return true;
    }
    low_ += zero_size;
    code_ -= zero_size;
    range_ = (range_ & ~((1u << 14) - 1)) - zero_size;
    normalize();
    return false;
  }

 private:
  uint32_t next_byte() {
    const uint32_t byte = pos_ < len_ ? data_[pos_] : 0;
    ++pos_;
    return byte;
  }

  void normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kTop) {
        if (range_ >= kBottom) return;
        // Small range straddling a 2^24 boundary: cut it off there (the
        // encoder does the same instead of carrying).
        range_ = (0 - low_) & (kBottom - 1);
      }
      code_ = (code_ << 8) | next_byte();
      range_ <<= 8;
      low_ <<= 8;
    }
  }

  const uint8_t* data_ = nullptr;
  size_t len_ = 0;
  size_t pos_ = 0;
  uint32_t low_ = 0;
  uint32_t range_ = 0;
  uint32_t code_ = 0;
};

}  // namespace zv::zip::ppmd
