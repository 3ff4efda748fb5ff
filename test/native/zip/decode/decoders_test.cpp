// The decoders on their own, driven the way the entry reader drives them but
// with input windows of one byte and small output buffers, on streams the
// reference libraries encode at test time.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "entry_fixtures.h"
#include "zip/decode/decoders.h"

namespace zv::zip::testing {
namespace {

Bytes deflate_raw(const Bytes& content) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&stream, content.size()));
  stream.next_in = const_cast<Bytef*>(content.data());
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

Bytes bzip2_compress(const Bytes& content, int block_size = 9) {
  Bytes out(content.size() + content.size() / 100 + 600);
  unsigned out_len = static_cast<unsigned>(out.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &out_len,
                                     const_cast<char*>(reinterpret_cast<const char*>(content.data())),
                                     static_cast<unsigned>(content.size()), block_size, 0, 0),
            BZ_OK);
  out.resize(out_len);
  return out;
}

// The ZIP framing of APPNOTE 5.8.8 around a raw LZMA1 stream; with
// `end_marker` false the stream has none and ends at its size.
Bytes lzma_zip_data(const Bytes& content, bool end_marker, uint32_t dictionary = 1 << 16) {
  lzma_options_lzma options{};
  lzma_lzma_preset(&options, 6);
  options.dict_size = dictionary;
  options.ext_flags = end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream stream = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_raw_encoder(&stream, filters), LZMA_OK);
  Bytes out(content.size() + content.size() / 2 + 1024);
  stream.next_in = content.data();
  stream.avail_in = content.size();
  stream.next_out = out.data() + 9;
  stream.avail_out = out.size() - 9;
  EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
  out.resize(9 + stream.total_out);
  lzma_end(&stream);
  uint32_t properties_len = 0;
  lzma_filter plain[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  EXPECT_EQ(lzma_properties_size(&properties_len, plain), LZMA_OK);
  EXPECT_EQ(properties_len, 5u);
  out[0] = 9, out[1] = 20, out[2] = 5, out[3] = 0;  // SDK version 9.20, 5 property bytes
  EXPECT_EQ(lzma_properties_encode(plain, out.data() + 4), LZMA_OK);
  return out;
}

Bytes xz_compress(const Bytes& content, lzma_check check = LZMA_CHECK_CRC64) {
  Bytes out(lzma_stream_buffer_bound(content.size()));
  size_t out_len = 0;
  EXPECT_EQ(
      lzma_easy_buffer_encode(6, check, nullptr, content.data(), content.size(), out.data(), &out_len, out.size()),
      LZMA_OK);
  out.resize(out_len);
  return out;
}

Bytes zstd_compress(const Bytes& content, int level = 3) {
  Bytes out(ZSTD_compressBound(content.size()));
  const size_t n = ZSTD_compress(out.data(), out.size(), content.data(), content.size(), level);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

struct DecodeOutcome {
  Bytes data;
  std::optional<std::string> error;
  size_t consumed = 0;
};

// Offers `window` input bytes at a time and `out_cap` bytes of room, as the
// entry reader would, until the decoder finishes or fails. Fails the test if
// the decoder ever makes no progress (which would hang the reader).
DecodeOutcome drive(StreamDecoder& decoder, const Bytes& input, size_t window, size_t out_cap) {
  DecodeOutcome outcome;
  Bytes out(out_cap);
  size_t position = 0;
  for (size_t calls = 0;; ++calls) {
    const size_t in_len = std::min(window, input.size() - position);
    const bool ended = position + in_len == input.size();
    auto step = decoder.decode(input.data() + position, in_len, ended, out.data(), out.size());
    if (!step.ok()) {
      outcome.error = step.error();
      return outcome;
    }
    EXPECT_LE(step->consumed, in_len);
    EXPECT_LE(step->produced, out_cap);
    position += step->consumed;
    outcome.consumed = position;
    outcome.data.insert(outcome.data.end(), out.begin(), out.begin() + static_cast<long>(step->produced));
    if (step->finished) return outcome;
    if (step->consumed == 0 && step->produced == 0) {
      ADD_FAILURE() << "no progress at input position " << position;
      outcome.error = "stalled";
      return outcome;
    }
  }
}

struct MethodCase {
  const char* name;
  std::function<DecoderResult()> make;
  std::function<Bytes(const Bytes&)> encode;
};

std::vector<MethodCase> method_cases(uint64_t size) {
  return {
      {"deflate", make_deflate_decoder, deflate_raw},
      {"deflate through zlib", make_zlib_deflate_decoder, deflate_raw},
      {"bzip2", make_bzip2_decoder, [](const Bytes& c) { return bzip2_compress(c); }},
      {"lzma with end marker", [size] { return make_lzma_decoder(size, true); },
       [](const Bytes& c) { return lzma_zip_data(c, true); }},
      {"lzma without end marker", [size] { return make_lzma_decoder(size, false); },
       [](const Bytes& c) { return lzma_zip_data(c, false); }},
      {"xz", make_xz_decoder, [](const Bytes& c) { return xz_compress(c); }},
      {"xz sha256", make_xz_decoder, [](const Bytes& c) { return xz_compress(c, LZMA_CHECK_SHA256); }},
      {"zstd", make_zstd_decoder, [](const Bytes& c) { return zstd_compress(c); }},
  };
}

TEST(LibraryDecoders, OneInputByteAtATime) {
  const Bytes content = sample_content(70000, 7);
  for (const MethodCase& method : method_cases(content.size())) {
    SCOPED_TRACE(method.name);
    const Bytes encoded = method.encode(content);
    for (size_t out_cap : {size_t{1}, size_t{4096}}) {
      SCOPED_TRACE(out_cap);
      auto decoder = method.make();
      ASSERT_TRUE(decoder.ok());
      DecodeOutcome outcome = drive(**decoder, encoded, 1, out_cap);
      ASSERT_FALSE(outcome.error) << *outcome.error;
      EXPECT_TRUE(outcome.data == content);
      EXPECT_EQ(outcome.consumed, encoded.size());
    }
  }
}

TEST(LibraryDecoders, WholeInputAndLargeOutput) {
  const Bytes content = sample_content(1 << 20, 3);
  for (const MethodCase& method : method_cases(content.size())) {
    SCOPED_TRACE(method.name);
    auto decoder = method.make();
    ASSERT_TRUE(decoder.ok());
    DecodeOutcome outcome = drive(**decoder, method.encode(content), SIZE_MAX, 3 << 20);
    ASSERT_FALSE(outcome.error) << *outcome.error;
    EXPECT_TRUE(outcome.data == content);
  }
}

// A decoder told at once that no input exists fails rather than returning
// without progress; every one names the truncation its own way.
TEST(LibraryDecoders, EmptyInputIsATruncatedStream) {
  const std::pair<const char*, std::function<DecoderResult()>> cases[] = {
      {"corrupt deflate stream", make_deflate_decoder},
      {"corrupt deflate stream", make_zlib_deflate_decoder},
      {"decompression not finished but EOF reached", make_bzip2_decoder},
      {"unexpected end of LZMA header", [] { return make_lzma_decoder(10, false); }},
      {"unexpected end of XZ stream", make_xz_decoder},
      {"incomplete frame", make_zstd_decoder},
  };
  for (const auto& [text, make] : cases) {
    SCOPED_TRACE(text);
    auto decoder = make();
    ASSERT_TRUE(decoder.ok());
    uint8_t out[16];
    auto step = (*decoder)->decode(nullptr, 0, true, out, sizeof out);
    ASSERT_FALSE(step.ok());
    EXPECT_EQ(step.error(), text);
  }
}

// Cut at every byte for the small stream of each method: an error, never a
// stall and never a clean end with other bytes.
TEST(LibraryDecoders, EveryTruncationOfASmallStream) {
  const Bytes content = sample_content(3000, 11);
  for (const MethodCase& method : method_cases(content.size())) {
    SCOPED_TRACE(method.name);
    const Bytes encoded = method.encode(content);
    for (size_t cut = 0; cut < encoded.size(); ++cut) {
      auto decoder = method.make();
      ASSERT_TRUE(decoder.ok());
      DecodeOutcome outcome =
          drive(**decoder, Bytes(encoded.begin(), encoded.begin() + static_cast<long>(cut)), 97, 512);
      if (!outcome.error) {
        // Only a stream that needs none of its last bytes may end cleanly,
        // and then with everything.
        EXPECT_TRUE(outcome.data == content) << "cut at " << cut;
      }
    }
  }
}

TEST(LibraryDecoders, ConcatenatedStreamsDecodeAsOne) {
  const Bytes first = sample_content(20000, 5);
  const Bytes second = sample_content(30000, 6);
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  struct Case {
    const char* name;
    std::function<DecoderResult()> make;
    Bytes encoded;
  };
  auto concat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  Case cases[] = {
      {"bzip2", make_bzip2_decoder, concat(bzip2_compress(first), bzip2_compress(second, 1))},
      {"xz", make_xz_decoder, concat(xz_compress(first), xz_compress(second, LZMA_CHECK_CRC32))},
      {"zstd", make_zstd_decoder, concat(zstd_compress(first), zstd_compress(second, 19))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t window : {size_t{1}, size_t{8192}}) {
      auto decoder = c.make();
      ASSERT_TRUE(decoder.ok());
      DecodeOutcome outcome = drive(**decoder, c.encoded, window, 8192);
      ASSERT_FALSE(outcome.error) << *outcome.error;
      EXPECT_TRUE(outcome.data == both);
    }
  }
}

// Bytes after a complete bzip2 stream that do not start another stream are
// ignored, as the bzip2 tool ignores them.
TEST(LibraryDecoders, Bzip2IgnoresTrailingGarbage) {
  const Bytes content = sample_content(5000, 2);
  for (const char* tail : {"junk after the stream", "B", "BZh9"}) {
    SCOPED_TRACE(tail);
    Bytes encoded = bzip2_compress(content);
    encoded.insert(encoded.end(), tail, tail + strlen(tail));
    auto decoder = make_bzip2_decoder();
    ASSERT_TRUE(decoder.ok());
    DecodeOutcome outcome = drive(**decoder, encoded, 8192, 8192);
    ASSERT_FALSE(outcome.error) << *outcome.error;
    EXPECT_TRUE(outcome.data == content);
  }
}

TEST(LibraryDecoders, ErrorTexts) {
  const Bytes content = sample_content(5000, 4);
  struct Case {
    const char* name;
    std::function<DecoderResult()> make;
    Bytes input;
    std::string text;
  };
  Bytes bad_bzip2_magic = bzip2_compress(content);
  bad_bzip2_magic[0] = 'C';
  Bytes bad_bzip2_block = bzip2_compress(content);
  bad_bzip2_block[4] ^= 0x01;  // first byte of the block magic
  Bytes bad_xz_magic = xz_compress(content);
  bad_xz_magic[1] ^= 0x01;
  Bytes bad_zstd_magic = zstd_compress(content);
  bad_zstd_magic[0] ^= 0x01;
  Bytes lzma_bad_properties = lzma_zip_data(content, true);
  lzma_bad_properties[4] = 225;  // lc/lp/pb byte beyond (4 * 5 + 4) * 9 + 8
  Case cases[] = {
      {"deflate reserved block type", make_deflate_decoder, {0x07}, "corrupt deflate stream"},
      {"deflate reserved block type, zlib", make_zlib_deflate_decoder, {0x07}, "corrupt deflate stream"},
      // A stored block whose length and its complement disagree.
      {"deflate stored block length", make_deflate_decoder, {0x01, 0x05, 0x00, 0x00, 0x00}, "corrupt deflate stream"},
      {"bzip2 magic", make_bzip2_decoder, bad_bzip2_magic, "bzip2: bz2 header missing"},
      {"bzip2 block", make_bzip2_decoder, bad_bzip2_block, "bzip2: invalid data"},
      {"xz magic", make_xz_decoder, bad_xz_magic, "invalid XZ magic bytes"},
      {"zstd magic", make_zstd_decoder, bad_zstd_magic, "Unknown frame descriptor"},
      {"lzma properties", [] { return make_lzma_decoder(5000, true); }, lzma_bad_properties, "invalid LZMA properties"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoder = c.make();
    ASSERT_TRUE(decoder.ok());
    DecodeOutcome outcome = drive(**decoder, c.input, 8192, 8192);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(*outcome.error, c.text);
  }
}

// Without an end marker the declared size ends the stream; with a marker the
// declared size is ignored.
TEST(LibraryDecoders, LzmaEndDependsOnTheMarkerFlag) {
  const Bytes content = sample_content(10000, 9);
  {
    auto decoder = make_lzma_decoder(content.size(), false);
    ASSERT_TRUE(decoder.ok());
    // The stream has trailing bytes after its end: they are not read.
    Bytes data = lzma_zip_data(content, false);
    const size_t stream_size = data.size();
    data.insert(data.end(), 100, 0xAB);
    DecodeOutcome outcome = drive(**decoder, data, 8192, 8192);
    ASSERT_FALSE(outcome.error) << *outcome.error;
    EXPECT_TRUE(outcome.data == content);
    EXPECT_EQ(outcome.consumed, stream_size);
  }
  {
    // Declared smaller than the stream: decoding stops at the declared size,
    // where liblzma finds the range coder unfinished, so the stream is corrupt.
    auto decoder = make_lzma_decoder(4000, false);
    ASSERT_TRUE(decoder.ok());
    DecodeOutcome outcome = drive(**decoder, lzma_zip_data(content, false), 8192, 8192);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(*outcome.error, "corrupt LZMA stream");
    EXPECT_LE(outcome.data.size(), 4000u);
  }
  {
    auto decoder = make_lzma_decoder(4000, true);
    ASSERT_TRUE(decoder.ok());
    DecodeOutcome outcome = drive(**decoder, lzma_zip_data(content, true), 8192, 8192);
    ASSERT_FALSE(outcome.error) << *outcome.error;
    EXPECT_TRUE(outcome.data == content);
  }
  {
    // Declared bigger than the stream without a marker: it runs dry.
    auto decoder = make_lzma_decoder(20000, false);
    ASSERT_TRUE(decoder.ok());
    DecodeOutcome outcome = drive(**decoder, lzma_zip_data(content, false), 8192, 8192);
    EXPECT_TRUE(outcome.error.has_value());
  }
}

// Faults in each part of the .xz container, each named by its own text.
Bytes with_footer_crc(Bytes xz) {
  // The footer's CRC-32 covers its backward size and flags (xz-file-format 2.1.2).
  const size_t footer = xz.size() - 12;
  const uint32_t crc = static_cast<uint32_t>(crc32_z(0, &xz[footer + 4], 6));
  for (int i = 0; i < 4; ++i) xz[footer + i] = static_cast<uint8_t>(crc >> (8 * i));
  return xz;
}

size_t xz_index_start(const Bytes& xz) {
  const size_t footer = xz.size() - 12;
  const uint32_t stored = ByteReader::load_u32le(&xz[footer + 4]);
  return footer - (static_cast<size_t>(stored) + 1) * 4;
}

TEST(LibraryDecoders, XzContainerFaults) {
  const Bytes content = sample_content(20000, 8);
  struct Case {
    const char* name;
    Bytes input;
    std::string text;
  };
  std::vector<Case> cases;
  for (auto [check, size] : {std::pair{LZMA_CHECK_CRC32, size_t{4}}, std::pair{LZMA_CHECK_CRC64, size_t{8}}}) {
    Bytes xz = xz_compress(content, check);
    xz[xz_index_start(xz) - size] ^= 0x10;  // last byte of the block's check
    cases.push_back({size == 4 ? "crc32 check" : "crc64 check", xz, "invalid block checksum"});
  }
  {
    Bytes xz = xz_compress(content, LZMA_CHECK_SHA256);
    xz[xz_index_start(xz) - 32] ^= 0x10;
    cases.push_back({"sha256 check", xz, "corrupt XZ block data or checksum"});
  }
  {
    Bytes xz = xz_compress(content);
    xz[7] ^= 0x01;  // check type in the header flags; its CRC no longer matches
    cases.push_back({"header checksum", xz, "invalid XZ stream header checksum"});
  }
  {
    Bytes xz = xz_compress(content, LZMA_CHECK_CRC64);
    xz[xz.size() - 3] = LZMA_CHECK_CRC32;  // footer flags' check type
    cases.push_back({"footer flags", with_footer_crc(xz), "stream header and footer flags mismatch"});
  }
  {
    Bytes xz = xz_compress(content);
    xz[xz.size() - 1] = 'X';  // the footer ends in "YZ"
    cases.push_back({"footer magic", xz, "invalid XZ stream footer magic bytes"});
  }
  {
    Bytes xz = xz_compress(content);
    xz[xz.size() - 12] ^= 0x01;
    cases.push_back({"footer checksum", xz, "invalid XZ stream footer checksum"});
  }
  {
    Bytes xz = xz_compress(content);
    xz.insert(xz.end(), {0, 0, 0});
    cases.push_back({"padding of three bytes", xz, "invalid XZ stream padding"});
  }
  {
    Bytes xz = xz_compress(content);
    Bytes second = xz_compress(content);
    xz.insert(xz.end(), {0, 0});
    xz.insert(xz.end(), second.begin(), second.end());
    cases.push_back({"padding of two bytes between streams", xz, "invalid XZ stream padding"});
  }
  {
    Bytes xz = xz_compress(content);
    xz.insert(xz.end(), {'j', 'u', 'n', 'k'});
    cases.push_back({"trailing bytes", xz, "invalid XZ magic bytes"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t window : {size_t{1}, size_t{8192}}) {
      auto decoder = make_xz_decoder();
      ASSERT_TRUE(decoder.ok());
      DecodeOutcome outcome = drive(**decoder, c.input, window, 4096);
      ASSERT_TRUE(outcome.error.has_value());
      EXPECT_EQ(*outcome.error, c.text);
    }
  }
  // Padding in groups of four, after the last stream too, is valid.
  Bytes padded = xz_compress(content);
  padded.insert(padded.end(), 8, 0);
  auto decoder = make_xz_decoder();
  ASSERT_TRUE(decoder.ok());
  DecodeOutcome outcome = drive(**decoder, padded, 8192, 4096);
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_TRUE(outcome.data == content);
}

}  // namespace
}  // namespace zv::zip::testing
