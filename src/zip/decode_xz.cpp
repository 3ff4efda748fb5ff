// XZ (ZIP method 95) through liblzma's .xz stream decoder.
//
// The entry data is a complete .xz file: one or more streams (header, blocks,
// index, footer), optionally separated by stream padding, each block checked
// by the stream's check type. liblzma verifies all of it; it reports most
// faults as one LZMA_DATA_ERROR, so the text names the part of the stream that
// was being read when it failed, which is what a reader of the message needs.
#include <lzma.h>

#include <algorithm>
#include <memory>

#include "zip/decoders.h"

namespace zv::zip {
namespace {

constexpr uint64_t kStreamHeaderBytes = 12;

class XzDecoder final : public StreamDecoder {
 public:
  XzDecoder() = default;
  XzDecoder(const XzDecoder&) = delete;
  XzDecoder& operator=(const XzDecoder&) = delete;
  ~XzDecoder() override { lzma_end(&stream_); }

  lzma_ret init() {
    // LZMA_CONCATENATED: decode every stream of the file, as the xz tool does.
    return lzma_stream_decoder(&stream_, kDecoderMemoryLimit, LZMA_CONCATENATED);
  }

  DecodeResult decode(const uint8_t* in, size_t in_len, bool input_ended, uint8_t* out,
                      size_t out_cap) override {
    stream_.next_in = in;
    stream_.avail_in = in_len;
    stream_.next_out = out;
    stream_.avail_out = out_cap;
    // FINISH is right even with input still offered: nothing follows it.
    const lzma_ret status = lzma_code(&stream_, input_ended ? LZMA_FINISH : LZMA_RUN);
    DecodeProgress progress;
    progress.consumed = in_len - stream_.avail_in;
    progress.produced = out_cap - stream_.avail_out;
    if (status == LZMA_STREAM_END) {
      progress.finished = true;
      return progress;
    }
    if (status != LZMA_OK) return fail(error_text(status));
    if (input_ended && progress.consumed == 0 && progress.produced == 0) {
      return fail(std::string("unexpected end of XZ stream"));
    }
    return progress;
  }

 private:
  std::string error_text(lzma_ret status) const {
    switch (status) {
      case LZMA_FORMAT_ERROR:
        return "invalid XZ magic bytes";
      case LZMA_OPTIONS_ERROR:
        return "unsupported XZ stream options";
      case LZMA_DATA_ERROR:
        if (stream_.total_in < kStreamHeaderBytes) return "invalid XZ stream header";
        return "corrupt XZ data";
      case LZMA_MEMLIMIT_ERROR:
        return "XZ decoder needs " + std::to_string(lzma_memusage(&stream_)) +
               " bytes, more than the decoder memory limit of " +
               std::to_string(kDecoderMemoryLimit) + " bytes";
      case LZMA_MEM_ERROR:
        return "cannot allocate memory for the XZ decoder";
      case LZMA_BUF_ERROR:
        return "unexpected end of XZ stream";
      default:
        return "XZ decoder failed with status " + std::to_string(static_cast<int>(status));
    }
  }

  lzma_stream stream_ = LZMA_STREAM_INIT;
};

}  // namespace

DecoderResult make_xz_decoder() {
  auto decoder = std::make_unique<XzDecoder>();
  if (lzma_ret status = decoder->init(); status != LZMA_OK) {
    return fail(std::string(status == LZMA_MEM_ERROR ? "cannot allocate memory for the XZ decoder"
                                                     : "cannot initialize the XZ decoder"));
  }
  return DecoderPtr(std::move(decoder));
}

}  // namespace zv::zip
