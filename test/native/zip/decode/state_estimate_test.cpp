// The decoder state estimates against what the libraries themselves say a
// decoder of the same stream takes, on streams they encode at test time:
// never below it (the budget would be overrun), and not far above it (the
// budget would be wasted). Damaged or short headers give the fixed part.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_estimateDStreamSize_fromFrame
#include <zstd.h>

#include <cstdint>
#include <vector>

#include "zip/decode/decoders.h"
#include "zip/decode/state_estimate.h"

namespace zv::zip {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kMiB = 1u << 20;
// The estimates' fixed part and rounding stay within this of the truth.
constexpr uint64_t kSlack = 2 * kMiB;

EntryRecord record(MethodKind method, uint64_t size, bool eos = true) {
  EntryRecord r;
  r.method = method;
  r.uncompressed_size = size;
  r.has_eos_marker = eos;
  return r;
}

Bytes text(size_t bytes) {
  Bytes out(bytes);
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>("budget words "[i % 13] + (i / 4096) % 3);
  return out;
}

// APPNOTE 5.8.8: version, properties length, then the LZMA properties.
Bytes lzma_header(uint32_t dictionary) {
  lzma_options_lzma options{};
  lzma_lzma_preset(&options, 6);
  options.dict_size = dictionary;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes out(4 + 5);
  out[0] = 9;
  out[1] = 20;
  out[2] = 5;
  EXPECT_EQ(lzma_properties_encode(filters, out.data() + 4), LZMA_OK);
  return out;
}

uint64_t lzma_truth(uint32_t dictionary) {
  lzma_options_lzma options{};
  lzma_lzma_preset(&options, 6);
  options.dict_size = dictionary;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  return lzma_raw_decoder_memusage(filters);
}

TEST(StateEstimate, LzmaDictionaryAsTheDecoderSizesIt) {
  for (uint32_t dictionary : {uint32_t{1} << 16, uint32_t{8} << 20, uint32_t{64} << 20}) {
    const Bytes head = lzma_header(dictionary);
    const uint64_t estimate = estimate_decoder_state(record(MethodKind::Lzma, 1u << 30), head.data(), head.size());
    EXPECT_GE(estimate, lzma_truth(dictionary)) << dictionary;
    EXPECT_LE(estimate, lzma_truth(dictionary) + kSlack) << dictionary;
  }
  // Without an end marker the dictionary is cut to the entry, as the
  // decoder cuts it.
  const Bytes head = lzma_header(64u << 20);
  const uint64_t small = estimate_decoder_state(record(MethodKind::Lzma, 100000, false), head.data(), head.size());
  EXPECT_LE(small, kSlack);
  EXPECT_GE(small, 100000u);
}

TEST(StateEstimate, XzAsLiblzmaCountsTheFirstBlock) {
  const Bytes content = text(300000);
  for (uint32_t preset : {1u, 6u, 9u}) {
    Bytes out(lzma_stream_buffer_bound(content.size()));
    size_t out_len = 0;
    ASSERT_EQ(lzma_easy_buffer_encode(preset, LZMA_CHECK_CRC64, nullptr, content.data(), content.size(), out.data(),
                                      &out_len, out.size()),
              LZMA_OK);
    lzma_options_lzma options{};
    lzma_lzma_preset(&options, preset);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    const uint64_t truth = lzma_raw_decoder_memusage(filters);
    const uint64_t estimate = estimate_decoder_state(record(MethodKind::Xz, content.size()), out.data(),
                                                     std::min(out_len, kStateEstimateHeadBytes));
    EXPECT_GE(estimate, truth) << preset;
    EXPECT_LE(estimate, truth + kSlack) << preset;
  }
}

TEST(StateEstimate, ZstdWindowFromTheFrameHeader) {
  // Larger than the largest window, so that the encoder keeps the window
  // asked for.
  const Bytes content = text((1u << 23) + 1000);
  for (int window_log : {17, 20, 23}) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, window_log);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    Bytes out(ZSTD_compressBound(content.size()));
    const size_t n = ZSTD_compress2(context, out.data(), out.size(), content.data(), content.size());
    ZSTD_freeCCtx(context);
    ASSERT_FALSE(ZSTD_isError(n));
    const size_t truth = ZSTD_estimateDStreamSize_fromFrame(out.data(), n);
    ASSERT_FALSE(ZSTD_isError(truth));
    const uint64_t estimate = estimate_decoder_state(record(MethodKind::Zstd, content.size()), out.data(), n);
    EXPECT_GE(estimate, truth) << window_log;
    EXPECT_LE(estimate, truth + kSlack) << window_log;
  }
}

TEST(StateEstimate, ZstdSingleSegmentWindowIsTheContent) {
  for (size_t size : {size_t{100}, size_t{3000}, size_t{200000}, size_t{5} << 20}) {
    const Bytes content = text(size);
    Bytes out(ZSTD_compressBound(content.size()));
    const size_t n = ZSTD_compress(out.data(), out.size(), content.data(), content.size(), 3);
    ASSERT_FALSE(ZSTD_isError(n));
    const size_t truth = ZSTD_estimateDStreamSize_fromFrame(out.data(), n);
    ASSERT_FALSE(ZSTD_isError(truth));
    const uint64_t estimate = estimate_decoder_state(record(MethodKind::Zstd, content.size()), out.data(), n);
    EXPECT_GE(estimate, truth) << size;
    EXPECT_LE(estimate, truth + kSlack) << size;
  }
}

TEST(StateEstimate, PpmdModelAndBzip2Blocks) {
  // Order 6, 24 MiB, restoration 0: the parameter word 7-Zip writes.
  const uint16_t word = (6 - 1) | ((24 - 1) << 4);
  const uint8_t ppmd[2] = {static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)};
  const uint64_t model = estimate_decoder_state(record(MethodKind::Ppmd, 1), ppmd, 2);
  EXPECT_GE(model, 24 * kMiB);
  EXPECT_LE(model, 24 * kMiB + kSlack);
  for (char level : {'1', '9'}) {
    const uint8_t head[4] = {'B', 'Z', 'h', static_cast<uint8_t>(level)};
    const uint64_t estimate = estimate_decoder_state(record(MethodKind::BZip2, 1), head, 4);
    // libbz2's fast decoder: 4 bytes per byte of a block of level x 100,000.
    EXPECT_GE(estimate, uint64_t{400000} * (level - '0'));
    EXPECT_LE(estimate, uint64_t{400000} * (level - '0') + kSlack);
  }
}

TEST(StateEstimate, ShortOrDamagedHeadersGiveTheFixedPart) {
  const uint8_t junk[3] = {0xFF, 0xFF, 0xFF};
  for (MethodKind method : {MethodKind::Lzma, MethodKind::Zstd, MethodKind::Ppmd}) {
    EXPECT_LE(estimate_decoder_state(record(method, 1), junk, method == MethodKind::Ppmd ? 1 : 3), kSlack);
    EXPECT_LE(estimate_decoder_state(record(method, 1), nullptr, 0), kSlack);
  }
  EXPECT_EQ(estimate_decoder_state(record(MethodKind::Stored, 1u << 30), nullptr, 0), 0u);
  // An XZ header that cannot be read is taken for xz's default preset.
  EXPECT_LE(estimate_decoder_state(record(MethodKind::Xz, 1), junk, 3), 16 * kMiB);
}

}  // namespace
}  // namespace zv::zip
