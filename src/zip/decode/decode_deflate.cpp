// Deflate (ZIP method 8): raw RFC 1951 data, no zlib or gzip wrapper.
//
// Two decoders behind one interface: Intel ISA-L's igzip inflate where the
// build found it (about twice zlib's speed on x86-64, streaming with any
// input and output split), zlib's inflate with a negative window size
// otherwise. Both give the same bytes for a valid stream; the CRC-32 check of
// the entry reader backs them up on damaged ones.
//
// Every failure, a truncated stream included, reports "corrupt deflate
// stream": the entry's data is all there is, so a stream that stops short is
// as broken as one with a bad code.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>

#if defined(ZARVIK_HAVE_ISAL)
#include <isa-l/igzip_lib.h>
#endif

#include "zip/decode/decoders.h"

namespace zv::zip {
namespace {

constexpr const char* kCorruptDeflate = "corrupt deflate stream";

class ZlibDeflateDecoder final : public StreamDecoder {
 public:
  ZlibDeflateDecoder() = default;
  ZlibDeflateDecoder(const ZlibDeflateDecoder&) = delete;
  ZlibDeflateDecoder& operator=(const ZlibDeflateDecoder&) = delete;
  ~ZlibDeflateDecoder() override {
    if (initialized_) inflateEnd(&stream_);
  }

  // -15: raw Deflate with the full 32 KiB window.
  int init() {
    int status = inflateInit2(&stream_, -15);
    initialized_ = status == Z_OK;
    return status;
  }

  DecodeResult decode(const uint8_t* in, size_t in_len, bool input_ended, uint8_t* out, size_t out_cap) override {
    // zlib counts in uInt; a larger request is simply served in part.
    const uInt in_avail = static_cast<uInt>(std::min<size_t>(in_len, UINT_MAX));
    const uInt out_avail = static_cast<uInt>(std::min<size_t>(out_cap, UINT_MAX));
    stream_.next_in = const_cast<Bytef*>(in);  // zlib never writes through next_in
    stream_.avail_in = in_avail;
    stream_.next_out = out;
    stream_.avail_out = out_avail;

    const int status = inflate(&stream_, Z_NO_FLUSH);
    DecodeProgress progress;
    progress.consumed = in_avail - stream_.avail_in;
    progress.produced = out_avail - stream_.avail_out;
    switch (status) {
      case Z_STREAM_END: progress.finished = true; return progress;
      case Z_OK:
      case Z_BUF_ERROR:  // no progress possible with what was given
        break;
      case Z_MEM_ERROR: return fail(std::string("out of memory while inflating"));
      default:  // Z_DATA_ERROR, Z_NEED_DICT, Z_STREAM_ERROR
        return fail(std::string(kCorruptDeflate));
    }
    if (input_ended && progress.consumed == 0 && progress.produced == 0) {
      return fail(std::string(kCorruptDeflate));
    }
    return progress;
  }

 private:
  z_stream stream_{};
  bool initialized_ = false;
};

#if defined(ZARVIK_HAVE_ISAL)

class IsalDeflateDecoder final : public StreamDecoder {
 public:
  // inflate_state (87 KB: tables and a 64 KiB history buffer) owns no other
  // resources, so nothing needs releasing. isal_inflate_init sets every
  // field the decoder reads before writing it, so the state is deliberately
  // left uninitialized: zeroing it would cost more than decoding a small
  // entry.
  IsalDeflateDecoder() { isal_inflate_init(&state_); }

  DecodeResult decode(const uint8_t* in, size_t in_len, bool input_ended, uint8_t* out, size_t out_cap) override {
    const uint32_t in_avail = static_cast<uint32_t>(std::min<size_t>(in_len, UINT32_MAX));
    const uint32_t out_avail = static_cast<uint32_t>(std::min<size_t>(out_cap, UINT32_MAX));
    state_.next_in = const_cast<uint8_t*>(in);  // read only
    state_.avail_in = in_avail;
    state_.next_out = out;
    state_.avail_out = out_avail;

    const int status = isal_inflate(&state_);
    DecodeProgress progress;
    progress.consumed = in_avail - state_.avail_in;
    progress.produced = out_avail - state_.avail_out;
    // ISAL_INVALID_BLOCK, _SYMBOL, _LOOKBACK; the wrapper and state errors
    // cannot occur for raw Deflate but mean the same to us.
    if (status < 0) return fail(std::string(kCorruptDeflate));
    if (state_.block_state == ISAL_BLOCK_FINISH) {
      progress.finished = true;
      return progress;
    }
    if (input_ended && progress.consumed == 0 && progress.produced == 0) {
      return fail(std::string(kCorruptDeflate));
    }
    return progress;
  }

 private:
  inflate_state state_;  // NOLINT: initialized by isal_inflate_init
};

#endif

}  // namespace

DecoderResult make_zlib_deflate_decoder() {
  auto decoder = std::make_unique<ZlibDeflateDecoder>();
  if (int status = decoder->init(); status != Z_OK) {
    return fail(
        std::string(status == Z_MEM_ERROR ? "out of memory while inflating" : "cannot initialize the deflate decoder"));
  }
  return DecoderPtr(std::move(decoder));
}

DecoderResult make_deflate_decoder() {
#if defined(ZARVIK_HAVE_ISAL)
  return DecoderPtr(std::make_unique<IsalDeflateDecoder>());
#else
  return make_zlib_deflate_decoder();
#endif
}

}  // namespace zv::zip
