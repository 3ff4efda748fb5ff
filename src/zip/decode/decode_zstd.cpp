// Zstandard (ZIP method 93) through libzstd's streaming decoder, no
// dictionary, default parameters (so a frame may ask for a window of at most
// 128 MiB; a larger one fails with the library's "Frame requires too much
// memory for decoding").
//
// The entry data is one or more frames back to back (skippable frames
// included), as the zstd tool writes and reads them. The data ends cleanly
// only at a frame boundary; ending inside a frame is "incomplete frame".
#include <zstd.h>
#include <zstd_errors.h>

#include <memory>

#include "zip/decode/decoders.h"

namespace zv::zip {
namespace {

struct DStreamDeleter {
  void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};
using DStreamPtr = std::unique_ptr<ZSTD_DStream, DStreamDeleter>;

class ZstdDecoder final : public StreamDecoder {
 public:
  explicit ZstdDecoder(DStreamPtr stream) : stream_(std::move(stream)) {}

  DecodeResult decode(const uint8_t* in, size_t in_len, bool input_ended, uint8_t* out, size_t out_cap) override {
    DecodeProgress progress;
    if (at_frame_end_ && in_len == 0) {
      // Between frames: only the end of the data tells that no frame follows.
      progress.finished = input_ended;
      return progress;
    }
    ZSTD_inBuffer input{in, in_len, 0};
    ZSTD_outBuffer output{out, out_cap, 0};
    const size_t hint = ZSTD_decompressStream(stream_.get(), &output, &input);
    if (ZSTD_isError(hint)) return fail(std::string(ZSTD_getErrorName(hint)));
    progress.consumed = input.pos;
    progress.produced = output.pos;
    // 0: a frame is complete and fully flushed.
    at_frame_end_ = hint == 0;
    if (at_frame_end_ && input_ended && input.pos == in_len) {
      progress.finished = true;
      return progress;
    }
    if (input_ended && progress.consumed == 0 && progress.produced == 0) {
      return fail(std::string("incomplete frame"));
    }
    return progress;
  }

 private:
  DStreamPtr stream_;
  bool at_frame_end_ = false;
};

}  // namespace

DecoderResult make_zstd_decoder() {
  DStreamPtr stream(ZSTD_createDStream());
  if (!stream) return fail(std::string(ZSTD_getErrorString(ZSTD_error_memory_allocation)));
  if (size_t status = ZSTD_initDStream(stream.get()); ZSTD_isError(status)) {
    return fail(std::string(ZSTD_getErrorName(status)));
  }
  return DecoderPtr(std::make_unique<ZstdDecoder>(std::move(stream)));
}

}  // namespace zv::zip
