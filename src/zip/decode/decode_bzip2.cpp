// BZip2 (ZIP method 12) through libbz2.
//
// The entry data is a bzip2 stream ("BZh1".."BZh9", blocks, end-of-stream
// trailer with the combined CRC). Parallel compressors (pbzip2, lbzip2) write
// several complete streams back to back, which the bzip2 tool decodes as one
// file; so after a stream ends, bytes that follow start a new stream. Bytes
// that follow a stream but do not begin with a bzip2 header are ignored, as
// the bzip2 tool ignores trailing garbage.
#include <bzlib.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "zip/decode/decoders.h"

namespace zv::zip {
namespace {

constexpr const char* kTruncated = "decompression not finished but EOF reached";

std::string bzip2_error_text(int status) {
  switch (status) {
    case BZ_SEQUENCE_ERROR: return "bzip2: sequence of operations invalid";
    case BZ_DATA_ERROR: return "bzip2: invalid data";
    case BZ_DATA_ERROR_MAGIC: return "bzip2: bz2 header missing";
    case BZ_PARAM_ERROR: return "bzip2: invalid parameters";
    case BZ_MEM_ERROR: return "bzip2: out of memory";
    default: return "bzip2: unexpected decoder status " + std::to_string(status);
  }
}

class Bzip2Decoder final : public StreamDecoder {
 public:
  Bzip2Decoder() = default;
  Bzip2Decoder(const Bzip2Decoder&) = delete;
  Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;
  ~Bzip2Decoder() override { end_stream(); }

  int start_stream() {
    stream_ = bz_stream{};
    // small = 0: the fast decoder (about 3.7 MB for a 900k block); verbosity 0.
    int status = BZ2_bzDecompressInit(&stream_, 0, 0);
    active_ = status == BZ_OK;
    return status;
  }

  DecodeResult decode(const uint8_t* in, size_t in_len, bool input_ended, uint8_t* out, size_t out_cap) override {
    DecodeProgress progress;
    if (!active_) {
      // Between streams: only more input decides whether another one follows.
      if (in_len == 0) {
        progress.finished = input_ended;
        return progress;
      }
      if (int status = start_stream(); status != BZ_OK) return fail(bzip2_error_text(status));
      later_stream_ = true;
      later_stream_output_ = false;
    }

    const unsigned in_avail = static_cast<unsigned>(std::min<size_t>(in_len, UINT_MAX));
    const unsigned out_avail = static_cast<unsigned>(std::min<size_t>(out_cap, UINT_MAX));
    // libbz2 never writes through next_in; its API just lacks the const.
    stream_.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(in));
    stream_.avail_in = in_avail;
    stream_.next_out = reinterpret_cast<char*>(out);
    stream_.avail_out = out_avail;

    const int status = BZ2_bzDecompress(&stream_);
    progress.consumed = in_avail - stream_.avail_in;
    progress.produced = out_avail - stream_.avail_out;
    if (progress.produced > 0) later_stream_output_ = true;

    if (status == BZ_STREAM_END) {
      end_stream();
      // Another stream may follow; the next call tells (input left, or none).
      progress.finished = input_ended && progress.consumed == in_len;
      return progress;
    }
    if (status == BZ_DATA_ERROR_MAGIC && later_stream_ && !later_stream_output_) {
      // Trailing bytes after a complete stream that are not a new stream.
      end_stream();
      progress.consumed = in_len;
      progress.finished = true;
      return progress;
    }
    if (status != BZ_OK) return fail(bzip2_error_text(status));
    if (input_ended && progress.consumed == 0 && progress.produced == 0) {
      // A few stray bytes after a complete stream that never got past the
      // header are trailing garbage too; a stream that produced data and
      // stops short is truncated.
      if (later_stream_ && !later_stream_output_) {
        end_stream();
        progress.finished = true;
        return progress;
      }
      return fail(std::string(kTruncated));
    }
    return progress;
  }

 private:
  void end_stream() {
    if (active_) BZ2_bzDecompressEnd(&stream_);
    active_ = false;
  }

  bz_stream stream_{};
  bool active_ = false;
  bool later_stream_ = false;         // decoding a stream after the first
  bool later_stream_output_ = false;  // that stream has produced bytes
};

}  // namespace

DecoderResult make_bzip2_decoder() {
  auto decoder = std::make_unique<Bzip2Decoder>();
  if (int status = decoder->start_stream(); status != BZ_OK) return fail(bzip2_error_text(status));
  return DecoderPtr(std::move(decoder));
}

}  // namespace zv::zip
