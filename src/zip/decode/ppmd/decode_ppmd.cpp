// PPMd variant I revision 1 (ZIP method 98): the streaming frame around the
// model in ppmd_model.{h,cpp}.
//
// Entry data: a 16-bit little-endian parameter word (bits 0-3 model order - 1,
// bits 4-11 memory in MiB - 1, bits 12-15 restoration method), four bytes that
// start the range decoder, then the coded symbols, ended by an escape out of
// the order-0 context and the encoder's four-byte flush.
//
// The model decodes a whole symbol at a time and cannot stop halfway through
// one, while the input arrives in windows that may split the stream anywhere.
// So input is gathered in a buffer of our own, and a symbol is decoded only
// while at least kSymbolLookahead bytes are buffered, more than any symbol can
// take, or when the input has ended (then missing bytes read as zeros and a
// symbol that needed them fails the stream as truncated).
#include "zip/decode/ppmd/decode_ppmd.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "zip/decode/ppmd/ppmd_model.h"
#include "zip/decode/ppmd/ppmd_range_decoder.h"

namespace zv::zip {
namespace {

constexpr const char* kRangeCoderInitFailed = "PPMd range coder initialization failed";
constexpr const char* kInvalidParameter = "Invalid PPMd parameter";
constexpr const char* kAllocationFailed = "Memory allocation failed";
constexpr const char* kDecodingError = "Error during PPMd decoding";

// One symbol is at most one decoded interval per context on the suffix chain
// (at most 17, and in any case at most 257: every escape reaches a context with
// more symbols) and each interval takes at most 6 bytes to renormalise.
constexpr size_t kSymbolLookahead = 2048;
constexpr size_t kBufferCapacity = 64 * 1024;

class PpmdDecoder final : public StreamDecoder {
 public:
  DecodeResult decode(const uint8_t* in, size_t in_len, bool input_ended, uint8_t* out, size_t out_cap) override {
    if (failure_ != nullptr) return fail(std::string(failure_));
    DecodeProgress progress;
    if (stage_ == Stage::kFinished) {
      progress.finished = true;
      return progress;
    }

    progress.consumed = take_input(in, in_len);
    // Everything that will ever arrive is in the buffer now.
    const bool all_input = input_ended && progress.consumed == in_len;

    if (stage_ == Stage::kParameters) {
      if (buffered() < 2) return all_input ? failure(kInvalidParameter) : progress;
      const unsigned word = buffer_[read_pos_] | (buffer_[read_pos_ + 1] << 8);
      read_pos_ += 2;
      const unsigned order = (word & 0xF) + 1;
      const uint32_t memory_mib = ((word >> 4) & 0xFF) + 1;
      const unsigned method = std::min(word >> 12, 2u);
      if (order < ppmd::kMinOrder) return failure(kInvalidParameter);
      if (!model_.reserve(memory_mib << 20)) return failure(kAllocationFailed);
      order_ = order;
      restoration_ = static_cast<ppmd::Restoration>(method);
      stage_ = Stage::kRangeStart;
    }
    if (stage_ == Stage::kRangeStart) {
      if (buffered() < 4) return all_input ? failure(kRangeCoderInitFailed) : progress;
      range_decoder_.set_input(buffer_ + read_pos_, 4);
      if (!range_decoder_.start()) return failure(kRangeCoderInitFailed);
      read_pos_ += 4;
      model_.start(order_, restoration_);
      stage_ = Stage::kSymbols;
    }

    const size_t window = buffered();
    range_decoder_.set_input(buffer_ + read_pos_, window);
    // Symbols may start at any position up to `last_start`.
    const size_t last_start = all_input ? SIZE_MAX : (window >= kSymbolLookahead ? window - kSymbolLookahead : 0);
    const bool may_start = all_input || window >= kSymbolLookahead;
    int sym = 0;
    if (may_start) progress.produced = model_.decode_symbols(range_decoder_, out, out_cap, last_start, &sym);
    // A symbol that read past the buffered bytes decoded garbage: with all
    // input present the stream is truncated; otherwise the look-ahead bound
    // failed, which must not pass silently either.
    if (range_decoder_.overran()) return failure(kDecodingError);
    read_pos_ += range_decoder_.position();

    if (sym == ppmd::kCorruptData) return failure(kDecodingError);
    if (sym == ppmd::kEndOfData) {
      // The flush leaves the code at zero: anything else is a damaged stream
      // that happened to decode the end marker.
      if (!range_decoder_.finished_cleanly()) return failure(kDecodingError);
      stage_ = Stage::kFinished;
      progress.finished = true;
    }
    return progress;
  }

 private:
  enum class Stage { kParameters, kRangeStart, kSymbols, kFinished };

  size_t buffered() const { return filled_ - read_pos_; }

  // Copies as much of `in` as fits, moving unread bytes to the front first.
  size_t take_input(const uint8_t* in, size_t in_len) {
    if (read_pos_ > 0 && filled_ + in_len > kBufferCapacity) {
      std::memmove(buffer_, buffer_ + read_pos_, buffered());
      filled_ -= read_pos_;
      read_pos_ = 0;
    }
    const size_t take = std::min(in_len, kBufferCapacity - filled_);
    if (take > 0) std::memcpy(buffer_ + filled_, in, take);
    filled_ += take;
    return take;
  }

  DecodeResult failure(const char* text) {
    failure_ = text;
    return fail(std::string(text));
  }

  Stage stage_ = Stage::kParameters;
  const char* failure_ = nullptr;
  size_t read_pos_ = 0;
  size_t filled_ = 0;
  unsigned order_ = 0;
  ppmd::Restoration restoration_ = ppmd::Restoration::kRestart;
  ppmd::RangeDecoder range_decoder_;
  ppmd::Model model_;
  uint8_t buffer_[kBufferCapacity];
};

}  // namespace

DecoderResult make_ppmd_decoder() {
  DecoderPtr decoder(new (std::nothrow) PpmdDecoder());
  if (!decoder) return fail(std::string(kAllocationFailed));
  return decoder;
}

}  // namespace zv::zip
