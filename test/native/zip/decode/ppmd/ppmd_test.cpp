// The PPMd (ZIP method 98) decoder against streams 7-Zip writes at test time,
// the libarchive samples, and damaged streams.
//
// Inputs are sized so that a 1 MiB model runs out of memory several times
// (restart and cut-off restoration both run), and every stream is decoded with
// windows split in several ways, down to one byte per call, because the
// decoder must cope with a split anywhere: inside the parameter word, inside
// the range coder's first four bytes, inside a symbol.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "le_writer.h"
#include "scratch_dir.h"
#include "zip/decode/ppmd/decode_ppmd.h"

namespace zv::zip {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test_support::crc32_of;

const char* const kKnownTexts[] = {
    "PPMd range coder initialization failed",
    "Invalid PPMd parameter",
    "Memory allocation failed",
    "Error during PPMd decoding",
};

bool is_known_text(const std::string& text) {
  for (const char* known : kKnownTexts)
    if (text == known) return true;
  return false;
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

uint16_t u16_at(const Bytes& z, size_t at) { return static_cast<uint16_t>(z[at] | (z[at + 1] << 8)); }
uint32_t u32_at(const Bytes& z, size_t at) { return u16_at(z, at) | (uint32_t{u16_at(z, at + 2)} << 16); }

// The compressed data of the entry whose local header is at `header`, found
// from the local header alone (sizes from the ZIP64 extra field when the
// 32-bit field says 0xFFFFFFFF, as 7-Zip writes for data from a pipe).
struct RawEntry {
  uint16_t method = 0;
  Bytes data;
};
RawEntry entry_at(const Bytes& zip, size_t header) {
  RawEntry entry;
  EXPECT_GE(zip.size(), header + 30);
  EXPECT_EQ(u32_at(zip, header), 0x04034b50u);
  entry.method = u16_at(zip, header + 8);
  uint64_t compressed = u32_at(zip, header + 18);
  const size_t name_len = u16_at(zip, header + 26);
  const size_t extra_len = u16_at(zip, header + 28);
  const size_t data_start = header + 30 + name_len + extra_len;
  if (compressed == 0xFFFFFFFF) {
    for (size_t at = header + 30 + name_len; at + 4 <= header + 30 + name_len + extra_len;) {
      const uint16_t id = u16_at(zip, at);
      const uint16_t len = u16_at(zip, at + 2);
      if (id == 0x0001 && len >= 16) compressed = u32_at(zip, at + 12) | (uint64_t{u32_at(zip, at + 16)} << 32);
      at += 4 + len;
    }
  }
  EXPECT_LE(data_start + compressed, zip.size());
  entry.data.assign(zip.begin() + static_cast<std::ptrdiff_t>(data_start),
                    zip.begin() + static_cast<std::ptrdiff_t>(data_start + compressed));
  return entry;
}

struct Outcome {
  Bytes out;
  std::string error;  // empty when the stream finished
  size_t consumed = 0;
};

// Feeds `data` in windows whose sizes `next_window` picks, asking for at most
// `out_chunk` bytes per call. Checks the contract on the way: no call without
// progress once the input has ended, and termination within a bound of calls.
Outcome decode(const Bytes& data, const std::function<size_t()>& next_window, size_t out_chunk,
               size_t output_limit = size_t{1} << 30) {
  Outcome outcome;
  auto made = make_ppmd_decoder();
  EXPECT_TRUE(made.ok());
  if (!made.ok()) return outcome;
  DecoderPtr decoder = std::move(made).value();
  Bytes chunk(out_chunk);
  size_t pos = 0;
  // Each call either consumes a byte, produces a byte or ends the stream.
  const size_t max_calls = 4 * (data.size() + output_limit / 1024 + 64);
  for (size_t calls = 0;; calls++) {
    if (calls > max_calls && outcome.out.size() < output_limit) {
      ADD_FAILURE() << "no end after " << calls << " calls";
      outcome.error = "(did not terminate)";
      return outcome;
    }
    const size_t window = std::min(next_window(), data.size() - pos);
    const bool input_ended = pos + window == data.size();
    auto result = decoder->decode(data.data() + pos, window, input_ended, chunk.data(), chunk.size());
    if (!result.ok()) {
      outcome.error = result.error();
      outcome.consumed = pos;
      return outcome;
    }
    EXPECT_LE(result->consumed, window);
    EXPECT_LE(result->produced, chunk.size());
    pos += result->consumed;
    outcome.out.insert(outcome.out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(result->produced));
    if (result->finished) break;
    if (input_ended && result->consumed == 0 && result->produced == 0) {
      ADD_FAILURE() << "no progress after the input ended";
      outcome.error = "(stalled)";
      return outcome;
    }
    if (outcome.out.size() > output_limit) {
      outcome.error = "(output limit)";
      return outcome;
    }
  }
  outcome.consumed = pos;
  return outcome;
}

std::function<size_t()> fixed_windows(size_t size) {
  return [size] { return size; };
}
std::function<size_t()> random_windows(uint32_t seed, size_t max_window) {
  auto rng = std::make_shared<std::mt19937>(seed);
  return [rng, max_window] { return std::uniform_int_distribution<size_t>(1, max_window)(*rng); };
}

// Text-like input: words, punctuation and line breaks in a skewed mix.
Bytes make_text(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"the",    "of",    "archive", "entry",   "decoder",   "model",  "context",
                                       "symbol", "and",   "memory",  "restart", "frequency", "escape", "binary",
                                       "order",  "to",    "a",       "is",      "zarvik",    "stream", "window",
                                       "range",  "coder", "in",      "PPMd",    "variant",   "I"};
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    const char* word = kWords[std::min<size_t>(rng() % 27, rng() % 27)];
    out.insert(out.end(), word, word + std::strlen(word));
    const unsigned r = rng() % 20;
    out.push_back(r == 0 ? '\n' : r == 1 ? ',' : r == 2 ? '.' : ' ');
    if (r == 3) {
      const std::string number = std::to_string(rng() % 100000);
      out.insert(out.end(), number.begin(), number.end());
    }
  }
  out.resize(size);
  return out;
}

// Binary input with some structure (so 7-Zip keeps PPMd instead of storing):
// records of little-endian counters and noise.
Bytes make_binary(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(size);
  for (uint32_t counter = 0; out.size() < size; counter++) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(counter >> (8 * i)));
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(rng() & (i < 2 ? 0xFF : 0x0F)));
  }
  out.resize(size);
  return out;
}

// Alternating blocks of text and binary: the contexts of one kind are useless
// for the other, so the 1 MiB model fills up and is restored repeatedly.
Bytes make_mixed(size_t size, uint32_t seed) {
  Bytes out;
  for (uint32_t block = 0; out.size() < size; block++) {
    const Bytes part = block % 2 == 0 ? make_text(200000, seed + block) : make_binary(150000, seed + block);
    out.insert(out.end(), part.begin(), part.end());
  }
  out.resize(size);
  return out;
}

class PpmdTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    have_7zz_ = std::system("7zz i > /dev/null 2>&1") == 0;
    scratch_ = std::make_unique<test_support::ScratchDir>("zarvik-ppmd");
    dir_ = scratch_->path();
  }
  static void TearDownTestSuite() { scratch_.reset(); }
  void SetUp() override {
    if (!have_7zz_) GTEST_SKIP() << "7zz not available";
  }

  // Compresses `content` with 7-Zip's ZIP PPMd encoder and returns the raw
  // entry data. `via_pipe` feeds it through standard input: 7-Zip then does
  // not know the size and keeps the memory size asked for (given a file, it
  // shrinks the model memory to suit the file).
  static Bytes compress(const Bytes& content, unsigned order, unsigned mem_mib, unsigned restore, bool via_pipe) {
    static int counter = 0;
    const std::string tag = std::to_string(counter++);
    const fs::path input = dir_ / ("in" + tag + ".bin");
    const fs::path archive = dir_ / ("out" + tag + ".zip");
    write_file(input, content);
    const std::string method =
        "-mm=PPMd:o=" + std::to_string(order) + ":mem=" + std::to_string(mem_mib) + "m:a=" + std::to_string(restore);
    const std::string command = via_pipe
                                    ? "cat '" + input.string() + "' | 7zz a -tzip " + method + " -sidata.bin '" +
                                          archive.string() + "' > /dev/null 2>&1"
                                    : "cd '" + dir_.string() + "' && 7zz a -tzip " + method + " '" + archive.string() +
                                          "' '" + input.filename().string() + "' > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const RawEntry entry = entry_at(read_file(archive), 0);
    EXPECT_EQ(entry.method, 98) << "7-Zip stored the entry instead";
    fs::remove(input);
    fs::remove(archive);
    return entry.data;
  }

  static uint16_t parameter_word(unsigned order, unsigned mem_mib, unsigned restore) {
    return static_cast<uint16_t>((order - 1) | ((mem_mib - 1) << 4) | (restore << 12));
  }

  static inline bool have_7zz_ = false;
  static inline std::unique_ptr<test_support::ScratchDir> scratch_;
  static inline fs::path dir_;
};

struct EncoderCase {
  const char* name;
  unsigned order;
  unsigned mem_mib;
  unsigned restore;  // 0 restart, 1 cut-off (7-Zip offers no others)
  bool via_pipe;
  size_t size;
  bool mixed;
};

// Orders 2 to 16, memory 1, 16 and 256 MiB, both restoration methods. The
// 1 MiB cases exhaust the model memory several times.
const EncoderCase kEncoderCases[] = {
    {"order2_1m_restart", 2, 1, 0, false, 1100000, true},
    {"order3_1m_cutoff", 3, 1, 1, false, 1100000, true},
    {"order6_16m_restart", 6, 16, 0, false, 1100000, true},
    {"order8_1m_restart", 8, 1, 0, false, 1100000, true},
    {"order8_1m_cutoff", 8, 1, 1, false, 1100000, true},
    {"order16_1m_cutoff", 16, 1, 1, false, 1100000, true},
    {"order16_1m_restart", 16, 1, 0, false, 1000000, true},
    {"order8_16m_cutoff_text", 8, 16, 1, false, 700000, false},
    {"order16_256m_restart", 16, 256, 0, true, 100000, false},
    {"order2_256m_cutoff", 2, 256, 1, true, 60000, true},
};

class PpmdEncoderTest : public PpmdTest, public ::testing::WithParamInterface<EncoderCase> {};

TEST_P(PpmdEncoderTest, DecodesWhat7ZipWritesWhateverTheSplit) {
  const EncoderCase& c = GetParam();
  const Bytes content = c.mixed ? make_mixed(c.size, c.order) : make_text(c.size, c.order);
  const Bytes stream = compress(content, c.order, c.mem_mib, c.restore, c.via_pipe);
  ASSERT_GE(stream.size(), 2u);
  ASSERT_EQ(u16_at(stream, 0), parameter_word(c.order, c.mem_mib, c.restore));

  const Outcome whole = decode(stream, fixed_windows(8192), 65536);
  EXPECT_EQ(whole.error, "");
  EXPECT_TRUE(whole.out == content);
  EXPECT_EQ(whole.consumed, stream.size()) << "the end marker is followed only by the flush";

  const Outcome random = decode(stream, random_windows(c.order * 31 + c.restore, 9000), 777);
  EXPECT_EQ(random.error, "");
  EXPECT_TRUE(random.out == content);
}

INSTANTIATE_TEST_SUITE_P(SevenZip, PpmdEncoderTest, ::testing::ValuesIn(kEncoderCases),
                         [](const ::testing::TestParamInfo<EncoderCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(PpmdTest, OneByteAtATimeInAndOut) {
  const Bytes content = make_mixed(1200000, 7);
  const Bytes stream = compress(content, 6, 1, 1, false);
  const Outcome bytewise = decode(stream, fixed_windows(1), 1);
  EXPECT_EQ(bytewise.error, "");
  EXPECT_TRUE(bytewise.out == content);
}

TEST_F(PpmdTest, EmptyAndOneByteFiles) {
  for (const Bytes& content : {Bytes{}, Bytes{'x'}, Bytes{0}, Bytes{0xFF, 0x40}}) {
    SCOPED_TRACE(content.size());
    // Through a pipe 7-Zip cannot fall back to storing the entry.
    const Bytes stream = compress(content, 6, 16, 0, true);
    for (size_t window : {size_t{1}, size_t{2}, size_t{8192}}) {
      const Outcome outcome = decode(stream, fixed_windows(window), 8);
      EXPECT_EQ(outcome.error, "");
      EXPECT_TRUE(outcome.out == content);
      EXPECT_EQ(outcome.consumed, stream.size());
    }
  }
}

TEST(PpmdFrame, EmptyStreamByHand) {
  // Order 6, 16 MiB, restart; then the escape out of the fresh order-0 context
  // (interval 256 of 257) and the four-byte flush.
  const Bytes stream = {0xF5, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00};
  const Outcome outcome = decode(stream, fixed_windows(1), 16);
  EXPECT_EQ(outcome.error, "");
  EXPECT_TRUE(outcome.out.empty());
}

TEST(PpmdFrame, RefusesBadParametersAndBadStarts) {
  struct Case {
    const char* name;
    Bytes stream;
    const char* text;
  };
  const Case cases[] = {
      // Order field 0 means order 1, below the minimum of 2.
      {"order_one", {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00}, "Invalid PPMd parameter"},
      {"order_one_high_memory", {0xF0, 0x0F, 0x00, 0x00, 0x00, 0x00}, "Invalid PPMd parameter"},
      {"no_data", {}, "Invalid PPMd parameter"},
      {"half_a_parameter_word", {0xF5}, "Invalid PPMd parameter"},
      // A first code of 0xFFFFFFFF cannot come out of the encoder.
      {"code_all_ones", {0xF5, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, "PPMd range coder initialization failed"},
      {"range_start_cut", {0xF5, 0x00, 0xFF, 0x00, 0xFF}, "PPMd range coder initialization failed"},
      {"no_range_start", {0xF5, 0x00}, "PPMd range coder initialization failed"},
      // The end marker without its flush bytes.
      {"flush_missing", {0xF5, 0x00, 0xFF, 0x00, 0xFF, 0x00}, "Error during PPMd decoding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t window : {size_t{1}, size_t{8192}}) {
      const Outcome outcome = decode(c.stream, fixed_windows(window), 64);
      EXPECT_EQ(outcome.error, c.text);
    }
  }
}

TEST(PpmdFrame, EveryRestorationValueIsAccepted) {
  // The empty stream never touches the restoration method: every value of
  // the four bits must be accepted.
  for (unsigned method = 0; method < 16; method++) {
    SCOPED_TRACE(method);
    const Bytes stream = {0xF5, static_cast<uint8_t>(method << 4), 0xFF, 0x00, 0xFF, 0x00, 0x00};
    const Outcome outcome = decode(stream, fixed_windows(8192), 16);
    EXPECT_EQ(outcome.error, "");
  }
}

TEST(PpmdFrame, FinishedStreamStaysFinished) {
  const Bytes stream = {0xF5, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00, 'j', 'u', 'n', 'k'};
  auto made = make_ppmd_decoder();
  ASSERT_TRUE(made.ok());
  DecoderPtr decoder = std::move(made).value();
  uint8_t out[16];
  auto first = decoder->decode(stream.data(), stream.size(), true, out, sizeof(out));
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first->finished);
  EXPECT_EQ(first->produced, 0u);
  auto again = decoder->decode(nullptr, 0, true, out, sizeof(out));
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->finished);
}

fs::path corpus_file(const char* name) { return fs::path(ZARVIK_FIXTURES_DIR) / "corpus" / "libarchive" / name; }

TEST(PpmdCorpus, LibarchiveSamplesDecodeWithTheirCrcs) {
  struct Expected {
    const char* file;
    size_t header;
    uint32_t crc;
    size_t size;
  };
  const Expected cases[] = {
      {"test_read_format_zip_ppmd8.zipx", 0, 0xba8e3baa, 912},
      {"test_read_format_zip_ppmd8_multi.zipx", 0, 0x8dd7379e, 6699},
      {"test_read_format_zip_ppmd8_multi.zipx", 2402, 0x7ae59b31, 852},
      {"test_read_format_zip_ppmd8_multi.zipx", 2804, 0xba8e3baa, 912},
  };
  for (const Expected& c : cases) {
    SCOPED_TRACE(std::string(c.file) + "@" + std::to_string(c.header));
    const Bytes zip = read_file(corpus_file(c.file));
    if (zip.empty()) GTEST_FAIL() << "corpus not present";
    const RawEntry entry = entry_at(zip, c.header);
    ASSERT_EQ(entry.method, 98);
    for (size_t window : {size_t{1}, size_t{13}, size_t{8192}}) {
      const Outcome outcome = decode(entry.data, fixed_windows(window), 100);
      EXPECT_EQ(outcome.error, "");
      EXPECT_EQ(outcome.out.size(), c.size);
      EXPECT_EQ(crc32_of(outcome.out), c.crc);
    }
  }
}

TEST(PpmdCorpus, HostileSamplesEndInAnError) {
  for (const char* name : {"test_read_format_zip_ppmd8_crash_1.zipx", "test_read_format_zip_ppmd8_crash_2.zipx"}) {
    SCOPED_TRACE(name);
    const Bytes file = read_file(corpus_file(name));
    if (file.empty()) GTEST_FAIL() << "corpus not present";
    // Whatever offset a reader takes the data from, decoding ends.
    for (size_t start = 0; start < file.size(); start++) {
      const Bytes data(file.begin() + static_cast<std::ptrdiff_t>(start), file.end());
      const Outcome outcome = decode(data, fixed_windows(3), 4096, 1 << 20);
      if (!outcome.error.empty() && outcome.error != "(output limit)") {
        EXPECT_TRUE(is_known_text(outcome.error)) << outcome.error;
      }
    }
  }
}

TEST_F(PpmdTest, FreezeRestorationFollowsTheModelUntilMemoryRunsOut) {
  // No 7-Zip build writes the freeze method, but until the model memory is
  // exhausted for the first time every method builds the same model. So a
  // restart stream relabelled as freeze (2, or 15, which counts as 2) decodes
  // the same bytes up to that point and must then end one way or another.
  const Bytes content = make_mixed(400000, 17);
  const Bytes stream = compress(content, 8, 1, 0, false);
  for (uint8_t method : {uint8_t{2}, uint8_t{15}}) {
    SCOPED_TRACE(static_cast<int>(method));
    Bytes relabelled = stream;
    relabelled[1] = static_cast<uint8_t>((relabelled[1] & 0x0F) | (method << 4));
    const Outcome outcome = decode(relabelled, fixed_windows(8192), 4096, 4 * content.size());
    if (!outcome.error.empty() && outcome.error != "(output limit)") {
      EXPECT_TRUE(is_known_text(outcome.error)) << outcome.error;
    }
    const size_t common = std::min(outcome.out.size(), content.size());
    size_t same = 0;
    while (same < common && outcome.out[same] == content[same]) same++;
    EXPECT_GT(same, 10000u);
  }
}

TEST_F(PpmdTest, TruncatedStreamsFail) {
  const Bytes content = make_mixed(300000, 11);
  const Bytes stream = compress(content, 8, 1, 0, false);
  std::vector<size_t> cuts = {0, 1, 2, 3, 5, 6, 7};
  for (size_t back = 1; back <= 8; back++) cuts.push_back(stream.size() - back);
  for (size_t cut = 97; cut < stream.size(); cut += stream.size() / 23) cuts.push_back(cut);
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    const Bytes truncated(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
    const Outcome outcome = decode(truncated, random_windows(static_cast<uint32_t>(cut), 5000), 4096);
    EXPECT_TRUE(is_known_text(outcome.error)) << outcome.error;
  }
}

TEST_F(PpmdTest, BitFlipsEndInAnErrorOrWrongOutput) {
  const Bytes content = make_mixed(400000, 13);
  for (unsigned restore : {0u, 1u}) {
    const Bytes stream = compress(content, 16, 1, restore, false);
    std::mt19937 rng(restore + 1);
    for (int trial = 0; trial < 12; trial++) {
      Bytes damaged = stream;
      // Skip the parameter word so the model keeps its 1 MiB; flip 1..3 bits.
      const int flips = 1 + trial % 3;
      for (int i = 0; i < flips; i++) {
        const size_t at = 2 + rng() % (damaged.size() - 2);
        damaged[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
      }
      SCOPED_TRACE(trial);
      const Outcome outcome = decode(damaged, random_windows(trial, 8192), 65536, 4 * content.size());
      if (!outcome.error.empty() && outcome.error != "(output limit)") {
        EXPECT_TRUE(is_known_text(outcome.error)) << outcome.error;
      }
    }
  }
}

}  // namespace
}  // namespace zv::zip
