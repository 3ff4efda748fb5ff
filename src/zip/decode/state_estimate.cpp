// The decoder state estimates, method by method, mirroring how each decoder
// sizes what it allocates (decode_*.cpp): LZMA's dictionary cut to the entry
// when no end marker follows, liblzma's own figure for an XZ block's
// filters, Zstandard's window from the frame header, PPMd's model from its
// parameter word.
#include "zip/decode/state_estimate.h"

#include <lzma.h>

#include <algorithm>
#include <array>

#include "zip/decode/decoders.h"

namespace zv::zip {
namespace {

// The fixed part of every decoder: its own tables and input gathering.
constexpr uint64_t kFixedStateBytes = 64u << 10;
constexpr uint64_t kDeflate64StateBytes = 160u << 10;
// libbz2's fast decoder: four bytes per block byte plus its tables.
constexpr uint64_t kBzip2BytesPerLevel = 400000;
// What xz -6 asks for, when a block header cannot be read here.
constexpr uint64_t kXzUnreadableStateBytes = 9u << 20;
// libzstd's default window limit (ZSTD_WINDOWLOG_LIMIT_DEFAULT), and its
// context and block buffers beside the window (ZSTD_estimateDStreamSize
// says some 470 KiB).
constexpr uint64_t kZstdMaxWindowBytes = uint64_t{1} << 27;
constexpr uint64_t kZstdBlockBytes = 512u << 10;
constexpr uint64_t kMinLzmaDictionary = 4096;

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint64_t lzma_state(const EntryRecord& record, const uint8_t* head, size_t len) {
  // Version (2), properties length (2), then lc/lp/pb and the dictionary.
  if (len < 9) return kFixedStateBytes;
  const uint8_t packed = head[4];
  const unsigned literal_bits = packed % 9 + (packed / 9) % 5;
  uint64_t dictionary = std::max<uint64_t>(le32(head + 5), kMinLzmaDictionary);
  if (!record.has_eos_marker) dictionary = std::min(dictionary, std::max(record.uncompressed_size, kMinLzmaDictionary));
  dictionary = std::min(dictionary, kMaxDictionaryBytes);
  // Two bytes per probability, 0x300 of them per literal context.
  return dictionary + (uint64_t{0x600} << std::min(literal_bits, 12u)) + kFixedStateBytes;
}

uint64_t xz_state(const uint8_t* head, size_t len) {
  lzma_stream_flags flags{};
  if (len < LZMA_STREAM_HEADER_SIZE + 1 || lzma_stream_header_decode(&flags, head) != LZMA_OK) {
    return kXzUnreadableStateBytes;
  }
  const uint8_t* block = head + LZMA_STREAM_HEADER_SIZE;
  const size_t header_size = lzma_block_header_size_decode(block[0]);
  if (block[0] == 0 || len < LZMA_STREAM_HEADER_SIZE + header_size) return kXzUnreadableStateBytes;
  std::array<lzma_filter, LZMA_FILTERS_MAX + 1> filters{};
  lzma_block options{};
  options.version = 1;
  options.check = flags.check;
  options.header_size = static_cast<uint32_t>(header_size);
  options.filters = filters.data();
  if (lzma_block_header_decode(&options, nullptr, block) != LZMA_OK) return kXzUnreadableStateBytes;
  const uint64_t memory = lzma_raw_decoder_memusage(filters.data());
  lzma_filters_free(filters.data(), nullptr);
  if (memory == UINT64_MAX) return kFixedStateBytes;
  return std::min(memory, kDecoderMemoryLimit) + kFixedStateBytes;
}

uint64_t zstd_state(const uint8_t* head, size_t len) {
  // Magic (4), frame header descriptor, the window descriptor unless the
  // frame is a single segment, the dictionary id, the content size; a
  // single segment's window is its content size.
  if (len < 6 || le32(head) != 0xFD2FB528u) return kFixedStateBytes;
  const uint8_t descriptor = head[4];
  const bool single_segment = (descriptor & 0x20) != 0;
  uint64_t window = kZstdMaxWindowBytes;
  if (!single_segment) {
    const unsigned exponent = head[5] >> 3;
    const unsigned mantissa = head[5] & 7;
    const uint64_t base = uint64_t{1} << std::min(10 + exponent, 40u);
    window = base + base / 8 * mantissa;
  } else {
    constexpr std::array<size_t, 4> kIdBytes = {0, 1, 2, 4};
    constexpr std::array<size_t, 4> kSizeBytes = {1, 2, 4, 8};
    const size_t at = 5 + kIdBytes[descriptor & 3];
    const size_t size_bytes = kSizeBytes[descriptor >> 6];
    if (len >= at + size_bytes) {
      uint64_t content = 0;
      for (size_t i = size_bytes; i-- > 0;) content = content << 8 | head[at + i];
      if (size_bytes == 2) content += 256;
      window = content;
    }
  }
  return std::min(window, kZstdMaxWindowBytes) + kZstdBlockBytes + kFixedStateBytes;
}

uint64_t ppmd_state(const uint8_t* head, size_t len) {
  if (len < 2) return kFixedStateBytes;
  const unsigned word = static_cast<unsigned>(head[0]) | static_cast<unsigned>(head[1]) << 8;
  const uint64_t model_mib = ((word >> 4) & 0xFF) + 1;
  return (model_mib << 20) + kFixedStateBytes;
}

}  // namespace

uint64_t estimate_decoder_state(const EntryRecord& record, const uint8_t* head, size_t len) {
  switch (record.method) {
    case MethodKind::Stored: return 0;
    case MethodKind::Deflate: return kFixedStateBytes;
    case MethodKind::Deflate64: return kDeflate64StateBytes;
    case MethodKind::BZip2: {
      // "BZh" and the block size level, 1-9.
      const unsigned level = len >= 4 && head[3] >= '1' && head[3] <= '9' ? head[3] - '0' : 9;
      return kBzip2BytesPerLevel * level + kFixedStateBytes;
    }
    case MethodKind::Lzma: return lzma_state(record, head, len);
    case MethodKind::Xz: return xz_state(head, len);
    case MethodKind::Zstd: return zstd_state(head, len);
    case MethodKind::Ppmd: return ppmd_state(head, len);
    case MethodKind::Aes:
    case MethodKind::Unsupported: return kFixedStateBytes;
  }
  return kFixedStateBytes;
}

}  // namespace zv::zip
