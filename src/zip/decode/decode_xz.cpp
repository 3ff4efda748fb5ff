// XZ (ZIP method 95): the .xz container walked here, its blocks decoded by
// liblzma's block decoder.
//
// The entry data is a complete .xz file (xz-file-format 1.1.0): one or more
// streams, each a 12-byte header, blocks, an index and a 12-byte footer,
// with stream padding (zero bytes in groups of four) between and after them.
// liblzma's all-in-one stream decoder reports nearly every fault as one
// LZMA_DATA_ERROR; walking the container ourselves tells which part is wrong,
// so the texts can say so ("invalid block checksum", "stream header and
// footer flags mismatch", ...).
//
// Block checks: CRC32 and CRC64 are computed here over the block's output
// (with liblzma's own functions) and compared with the stored value, which
// is how a mismatch is told from damaged compressed data. SHA-256, which
// liblzma does not export, is left for the block decoder to verify.
#include <lzma.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "zip/decode/decoders.h"

namespace zv::zip {
namespace {

constexpr size_t kStreamHeaderBytes = LZMA_STREAM_HEADER_SIZE;  // 12, and so is the footer
constexpr uint8_t kHeaderMagic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};

class XzDecoder final : public StreamDecoder {
 public:
  XzDecoder() { filters_[0].id = LZMA_VLI_UNKNOWN; }
  XzDecoder(const XzDecoder&) = delete;
  XzDecoder& operator=(const XzDecoder&) = delete;
  ~XzDecoder() override {
    lzma_end(&block_stream_);
    lzma_index_hash_end(index_hash_, nullptr);
  }

  DecodeResult decode(const uint8_t* in, size_t in_len, bool input_ended, uint8_t* out, size_t out_cap) override {
    size_t in_pos = 0;
    size_t out_pos = 0;
    while (true) {
      if (phase_ == Phase::Block) {
        if (out_pos == out_cap) break;
        const size_t in_before = in_pos;
        const size_t out_before = out_pos;
        bool block_done = false;
        ZV_TRY(decode_block(in, &in_pos, in_len, out, &out_pos, out_cap, &block_done));
        if (!block_done && in_pos == in_before && out_pos == out_before) break;
        continue;
      }
      if (in_pos == in_len) break;
      ZV_TRY(step_container(in, &in_pos, in_len));
    }

    DecodeProgress progress;
    progress.consumed = in_pos;
    progress.produced = out_pos;
    if (input_ended && in_pos == in_len && phase_ == Phase::Padding) {
      if (padding_len_ % 4 != 0) return fail(std::string("invalid XZ stream padding"));
      progress.finished = true;
      return progress;
    }
    if (input_ended && in_pos == in_len && out_pos == 0 && phase_ != Phase::Block) {
      return fail(std::string("unexpected end of XZ stream"));
    }
    if (input_ended && in_pos == 0 && out_pos == 0) {
      return fail(std::string("unexpected end of XZ stream"));
    }
    return progress;
  }

 private:
  enum class Phase { StreamHeader, BlockHeader, Block, Index, StreamFooter, Padding };

  // Consumes container bytes (everything but block data) from in[*in_pos].
  Result<Unit, std::string> step_container(const uint8_t* in, size_t* in_pos, size_t in_len) {
    switch (phase_) {
      case Phase::StreamHeader:
        while (*in_pos < in_len && gathered_ < kStreamHeaderBytes) {
          const uint8_t byte = in[(*in_pos)++];
          if (gathered_ < sizeof kHeaderMagic && byte != kHeaderMagic[gathered_]) {
            return fail(std::string("invalid XZ magic bytes"));
          }
          gather_[gathered_++] = byte;
        }
        if (gathered_ == kStreamHeaderBytes) ZV_TRY(finish_stream_header());
        return Unit{};
      case Phase::BlockHeader:
        if (gathered_ == 0) {
          // An index starts with a zero byte where a block header would give
          // its size (xz-file-format 3.1.1); the index decoder reads it too.
          if (in[*in_pos] == 0x00) {
            phase_ = Phase::Index;
            return Unit{};
          }
          wanted_ = lzma_block_header_size_decode(in[*in_pos]);
        }
        take_into_gather(in, in_pos, in_len);
        if (gathered_ == wanted_) ZV_TRY(start_block());
        return Unit{};
      case Phase::Index: {
        const lzma_ret status = lzma_index_hash_decode(index_hash_, in, in_pos, in_len);
        if (status == LZMA_STREAM_END) {
          phase_ = Phase::StreamFooter;
          gathered_ = 0;
          wanted_ = kStreamHeaderBytes;
          return Unit{};
        }
        if (status == LZMA_OK) return Unit{};
        if (status == LZMA_DATA_ERROR) return fail(std::string("XZ index does not match the blocks"));
        return fail(generic_text(status));
      }
      case Phase::StreamFooter:
        take_into_gather(in, in_pos, in_len);
        if (gathered_ == wanted_) ZV_TRY(finish_stream_footer());
        return Unit{};
      case Phase::Padding:
        while (*in_pos < in_len && in[*in_pos] == 0x00) {
          ++*in_pos;
          ++padding_len_;
        }
        if (*in_pos < in_len) {
          // Another stream follows (xz-file-format 2.2).
          if (padding_len_ % 4 != 0) return fail(std::string("invalid XZ stream padding"));
          phase_ = Phase::StreamHeader;
          gathered_ = 0;
        }
        return Unit{};
      case Phase::Block: break;
    }
    return Unit{};
  }

  void take_into_gather(const uint8_t* in, size_t* in_pos, size_t in_len) {
    const size_t n = std::min(wanted_ - gathered_, in_len - *in_pos);
    std::memcpy(gather_.data() + gathered_, in + *in_pos, n);
    gathered_ += n;
    *in_pos += n;
  }

  Result<Unit, std::string> finish_stream_header() {
    switch (lzma_stream_header_decode(&header_flags_, gather_.data())) {
      case LZMA_OK: break;
      case LZMA_FORMAT_ERROR: return fail(std::string("invalid XZ magic bytes"));
      case LZMA_DATA_ERROR: return fail(std::string("invalid XZ stream header checksum"));
      case LZMA_OPTIONS_ERROR: return fail(std::string("unsupported XZ stream header flags"));
      default: return fail(std::string("invalid XZ stream header"));
    }
    index_hash_ = lzma_index_hash_init(index_hash_, nullptr);
    if (index_hash_ == nullptr) return fail(std::string("cannot allocate memory for the XZ decoder"));
    phase_ = Phase::BlockHeader;
    gathered_ = 0;
    return Unit{};
  }

  Result<Unit, std::string> start_block() {
    block_ = lzma_block{};
    block_.version = 1;  // knows ignore_check
    block_.check = header_flags_.check;
    block_.header_size = static_cast<uint32_t>(wanted_);
    block_.filters = filters_.data();
    switch (lzma_block_header_decode(&block_, nullptr, gather_.data())) {
      case LZMA_OK: break;
      case LZMA_OPTIONS_ERROR: return fail(std::string("unsupported XZ block filters or options"));
      case LZMA_MEM_ERROR: return fail(std::string("cannot allocate memory for the XZ decoder"));
      default: return fail(std::string("invalid XZ block header"));
    }
    // The filter options are needed only to build the block decoder.
    struct FilterOptionsRelease {
      lzma_filter* filters;
      ~FilterOptionsRelease() { lzma_filters_free(filters, nullptr); }
    } release{filters_.data()};

    const uint64_t memory = lzma_raw_decoder_memusage(filters_.data());
    if (memory == UINT64_MAX) return fail(std::string("unsupported XZ block filters or options"));
    if (memory > kDecoderMemoryLimit) {
      return fail("XZ decoder needs " + std::to_string(memory) + " bytes, more than the decoder memory limit of " +
                  std::to_string(kDecoderMemoryLimit) + " bytes");
    }
    own_check_ = block_.check == LZMA_CHECK_CRC32 || block_.check == LZMA_CHECK_CRC64;
    block_.ignore_check = own_check_;
    crc32_ = 0;
    crc64_ = 0;
    switch (lzma_block_decoder(&block_stream_, &block_)) {
      case LZMA_OK: break;
      case LZMA_MEM_ERROR: return fail(std::string("cannot allocate memory for the XZ decoder"));
      case LZMA_UNSUPPORTED_CHECK:
        // liblzma decodes but cannot verify this check type.
        return fail(std::string("unsupported XZ check type"));
      default: return fail(std::string("unsupported XZ block filters or options"));
    }
    phase_ = Phase::Block;
    return Unit{};
  }

  Result<Unit, std::string> decode_block(const uint8_t* in, size_t* in_pos, size_t in_len, uint8_t* out,
                                         size_t* out_pos, size_t out_cap, bool* block_done) {
    block_stream_.next_in = in + *in_pos;
    block_stream_.avail_in = in_len - *in_pos;
    block_stream_.next_out = out + *out_pos;
    block_stream_.avail_out = out_cap - *out_pos;
    const lzma_ret status = lzma_code(&block_stream_, LZMA_RUN);
    const size_t produced = (out_cap - *out_pos) - block_stream_.avail_out;
    if (own_check_ && produced > 0) {
      if (block_.check == LZMA_CHECK_CRC32) {
        crc32_ = lzma_crc32(out + *out_pos, produced, crc32_);
      } else {
        crc64_ = lzma_crc64(out + *out_pos, produced, crc64_);
      }
    }
    *in_pos = in_len - block_stream_.avail_in;
    *out_pos += produced;
    if (status == LZMA_OK) return Unit{};
    if (status != LZMA_STREAM_END) {
      if (status == LZMA_DATA_ERROR) {
        return fail(std::string(own_check_ ? "corrupt XZ block data" : "corrupt XZ block data or checksum"));
      }
      return fail(generic_text(status));
    }
    if (own_check_ && !stored_check_matches()) return fail(std::string("invalid block checksum"));
    if (lzma_index_hash_append(index_hash_, lzma_block_unpadded_size(&block_), block_.uncompressed_size) != LZMA_OK) {
      return fail(std::string("XZ index does not match the blocks"));
    }
    *block_done = true;
    phase_ = Phase::BlockHeader;
    gathered_ = 0;
    return Unit{};
  }

  // The block's check field is stored little-endian (xz-file-format 3.4).
  bool stored_check_matches() const {
    uint64_t stored = 0;
    const size_t size = block_.check == LZMA_CHECK_CRC32 ? 4 : 8;
    for (size_t i = 0; i < size; ++i) stored |= static_cast<uint64_t>(block_.raw_check[i]) << (8 * i);
    return stored == (block_.check == LZMA_CHECK_CRC32 ? uint64_t{crc32_} : crc64_);
  }

  Result<Unit, std::string> finish_stream_footer() {
    lzma_stream_flags footer_flags;
    switch (lzma_stream_footer_decode(&footer_flags, gather_.data())) {
      case LZMA_OK: break;
      case LZMA_FORMAT_ERROR: return fail(std::string("invalid XZ stream footer magic bytes"));
      case LZMA_DATA_ERROR: return fail(std::string("invalid XZ stream footer checksum"));
      case LZMA_OPTIONS_ERROR: return fail(std::string("unsupported XZ stream footer flags"));
      default: return fail(std::string("invalid XZ stream footer"));
    }
    if (lzma_stream_flags_compare(&header_flags_, &footer_flags) != LZMA_OK) {
      return fail(std::string("stream header and footer flags mismatch"));
    }
    if (footer_flags.backward_size != lzma_index_hash_size(index_hash_)) {
      return fail(std::string("XZ stream footer backward size does not match the index"));
    }
    phase_ = Phase::Padding;
    padding_len_ = 0;
    return Unit{};
  }

  static std::string generic_text(lzma_ret status) {
    switch (status) {
      case LZMA_MEM_ERROR: return "cannot allocate memory for the XZ decoder";
      case LZMA_OPTIONS_ERROR: return "unsupported XZ block filters or options";
      case LZMA_BUF_ERROR: return "unexpected end of XZ stream";
      default: return "XZ decoder failed with status " + std::to_string(static_cast<int>(status));
    }
  }

  Phase phase_ = Phase::StreamHeader;
  // Header bytes gathered across input windows: stream header and footer,
  // block header (at most 1024 bytes).
  std::array<uint8_t, LZMA_BLOCK_HEADER_SIZE_MAX> gather_{};
  size_t gathered_ = 0;
  size_t wanted_ = kStreamHeaderBytes;
  uint64_t padding_len_ = 0;

  lzma_stream_flags header_flags_{};
  lzma_index_hash* index_hash_ = nullptr;  // per stream: checks the index against the blocks
  std::array<lzma_filter, LZMA_FILTERS_MAX + 1> filters_{};
  lzma_block block_{};
  lzma_stream block_stream_ = LZMA_STREAM_INIT;
  bool own_check_ = false;
  uint32_t crc32_ = 0;
  uint64_t crc64_ = 0;
};

}  // namespace

DecoderResult make_xz_decoder() { return DecoderPtr(std::make_unique<XzDecoder>()); }

}  // namespace zv::zip
