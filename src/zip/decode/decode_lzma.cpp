// LZMA (ZIP method 14) through liblzma's raw LZMA1 decoder.
//
// APPNOTE 5.8.8 frames the stream with a 9-byte header: the LZMA SDK version
// (2 bytes, not checked), the size of the properties (2 bytes, always 5), and
// the properties themselves (lc/lp/pb byte and the 32-bit dictionary size).
// The header may arrive split across input windows, so it is gathered here
// before the decoder is built.
//
// General purpose bit 1 says whether the stream ends with an end-of-stream
// marker. Without it the stream ends at the declared uncompressed size
// (APPNOTE 5.8.9), which LZMA_FILTER_LZMA1EXT lets us tell liblzma; a marker
// right at that size is still accepted. With it, decoding runs to the marker,
// whatever size the header declares.
#include <lzma.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

#include "zip/decode/decoders.h"

namespace zv::zip {
namespace {

constexpr size_t kHeaderBytes = 9;
constexpr size_t kPropertiesBytes = 5;
// liblzma's smallest dictionary; a smaller one in the header is rounded up.
constexpr uint32_t kMinDictionary = 4096;

std::string lzma_error_text(lzma_ret status) {
  switch (status) {
    case LZMA_DATA_ERROR: return "corrupt LZMA stream";
    case LZMA_OPTIONS_ERROR: return "unsupported LZMA properties";
    case LZMA_MEM_ERROR: return "cannot allocate memory for the LZMA decoder";
    case LZMA_BUF_ERROR: return "unexpected end of LZMA stream";
    default: return "LZMA decoder failed with status " + std::to_string(static_cast<int>(status));
  }
}

class LzmaDecoder final : public StreamDecoder {
 public:
  LzmaDecoder(uint64_t uncompressed_size, bool has_eos_marker)
      : uncompressed_size_(uncompressed_size), has_eos_marker_(has_eos_marker) {}
  LzmaDecoder(const LzmaDecoder&) = delete;
  LzmaDecoder& operator=(const LzmaDecoder&) = delete;
  ~LzmaDecoder() override { lzma_end(&stream_); }

  DecodeResult decode(const uint8_t* in, size_t in_len, bool input_ended, uint8_t* out, size_t out_cap) override {
    DecodeProgress progress;
    if (!started_) {
      while (header_len_ < kHeaderBytes && progress.consumed < in_len) {
        header_[header_len_++] = in[progress.consumed++];
        if (header_len_ == 4) {
          const unsigned properties_size = header_[2] | (header_[3] << 8);
          if (properties_size != kPropertiesBytes) {
            return fail("unexpected LZMA properties size of " + std::to_string(properties_size));
          }
        }
      }
      if (header_len_ < kHeaderBytes) {
        if (input_ended) return fail(std::string("unexpected end of LZMA header"));
        return progress;
      }
      ZV_TRY(start());
    }

    stream_.next_in = in + progress.consumed;
    stream_.avail_in = in_len - progress.consumed;
    stream_.next_out = out;
    stream_.avail_out = out_cap;
    const size_t offered = stream_.avail_in;
    const lzma_ret status = lzma_code(&stream_, input_ended ? LZMA_FINISH : LZMA_RUN);
    const size_t used = offered - stream_.avail_in;
    progress.consumed += used;
    progress.produced = out_cap - stream_.avail_out;
    if (status == LZMA_STREAM_END) {
      progress.finished = true;
      return progress;
    }
    if (status != LZMA_OK) return fail(lzma_error_text(status));
    if (input_ended && progress.consumed == 0 && progress.produced == 0) {
      return fail(lzma_error_text(LZMA_BUF_ERROR));
    }
    return progress;
  }

 private:
  Result<Unit, std::string> start() {
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    // Validates lc/lp/pb and the dictionary size for us.
    if (lzma_properties_decode(&filters[0], nullptr, header_.data() + 4, kPropertiesBytes) != LZMA_OK) {
      return fail(std::string("invalid LZMA properties"));
    }
    // Only these four fields are set by lzma_properties_decode; the rest of
    // its allocation is uninitialized, so start from a zeroed structure.
    const auto* decoded = static_cast<const lzma_options_lzma*>(filters[0].options);
    lzma_options_lzma options{};
    options.dict_size = decoded->dict_size;
    options.lc = decoded->lc;
    options.lp = decoded->lp;
    options.pb = decoded->pb;
    free(filters[0].options);  // allocated by liblzma's default allocator (malloc)

    const uint64_t declared_dictionary = options.dict_size;
    if (!has_eos_marker_ && uncompressed_size_ != UINT64_MAX) {
      // The decoder can never look back further than the bytes it has
      // produced, so a dictionary larger than the whole entry is wasted
      // memory: 7-Zip writes 64 MiB dictionaries for tiny files.
      const uint64_t needed = std::max<uint64_t>(uncompressed_size_, kMinDictionary);
      options.dict_size = static_cast<uint32_t>(std::min<uint64_t>(options.dict_size, needed));
      options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
      lzma_set_ext_size(options, uncompressed_size_);
    } else {
      lzma_set_ext_size(options, UINT64_MAX);  // unknown size: the marker ends it
    }
    if (options.dict_size > kMaxDictionaryBytes) {
      return fail("LZMA dictionary of " + std::to_string(declared_dictionary) +
                  " bytes exceeds the decoder memory limit of " + std::to_string(kMaxDictionaryBytes) + " bytes");
    }
    filters[0].id = LZMA_FILTER_LZMA1EXT;
    filters[0].options = &options;
    const uint64_t memory = lzma_raw_decoder_memusage(filters);
    if (memory == UINT64_MAX) return fail(std::string("unsupported LZMA properties"));
    if (memory > kDecoderMemoryLimit) {
      return fail("LZMA decoder needs " + std::to_string(memory) + " bytes, more than the decoder memory limit of " +
                  std::to_string(kDecoderMemoryLimit) + " bytes");
    }
    if (lzma_ret status = lzma_raw_decoder(&stream_, filters); status != LZMA_OK) {
      return fail(lzma_error_text(status));
    }
    started_ = true;
    return Unit{};
  }

  uint64_t uncompressed_size_;
  bool has_eos_marker_;
  std::array<uint8_t, kHeaderBytes> header_{};
  size_t header_len_ = 0;
  bool started_ = false;
  lzma_stream stream_ = LZMA_STREAM_INIT;
};

}  // namespace

DecoderResult make_lzma_decoder(uint64_t uncompressed_size, bool has_eos_marker) {
  return DecoderPtr(std::make_unique<LzmaDecoder>(uncompressed_size, has_eos_marker));
}

}  // namespace zv::zip
