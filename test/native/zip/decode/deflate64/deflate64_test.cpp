// The Deflate64 decoder: streams made by 7-Zip decode byte for byte whatever
// the input windows and output buffers; hand-built streams reach the parts of
// the format 7-Zip never writes (length code 285 with its 16 extra bits, the
// edges of distance codes 30 and 31) and every kind of malformed stream, which
// must fail with "invalid deflate64" and always terminate.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "canonical_codes.h"
#include "le_writer.h"
#include "scratch_dir.h"
#include "zip/decode/deflate64/decode_deflate64.h"

namespace zv::zip {
namespace {

using Bytes = std::vector<uint8_t>;
using test_support::crc32_of;
constexpr const char* kInvalid = "invalid deflate64";

// ---------------------------------------------------------------------------
// Driving the decoder the way the entry reader does.

struct Feed {
  const char* name;
  size_t max_window;     // input windows of at most this many bytes (8192 is the reader's)
  bool random_windows;   // window sizes drawn from [1, max_window]
  size_t max_out;        // output buffer size
  bool random_out;       // output sizes drawn from [1, max_out]
  bool guarded = false;  // windows and buffers end right before an unmapped page
};

constexpr Feed kWholeWindows{"8192-byte windows, 1 MiB out", 8192, false, 1 << 20, false};
constexpr Feed kByteAtATime{"1-byte windows, 1 MiB out", 1, false, 1 << 20, false};
constexpr Feed kRandomTinyOut{"random windows, 1-byte out", 8192, true, 1, false};
constexpr Feed kRandomBoth{"random windows, random out", 8192, true, 70000, true};
constexpr Feed kGuarded{"guarded random windows, random out", 8192, true, 70000, true, true};
constexpr Feed kAllFeeds[] = {kWholeWindows, kByteAtATime, kRandomTinyOut, kRandomBoth, kGuarded};

// Memory whose end is followed by an unmapped page, so that reading or
// writing one byte past a window or an output buffer crashes even without a
// sanitizer.
class GuardedRegion {
 public:
  explicit GuardedRegion(size_t size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    usable_ = (size + page - 1) / page * page;
    mapped_ = usable_ + page;
    void* base = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return;
    base_ = static_cast<uint8_t*>(base);
    mprotect(base_ + usable_, page, PROT_NONE);
  }
  GuardedRegion(const GuardedRegion&) = delete;
  GuardedRegion& operator=(const GuardedRegion&) = delete;
  ~GuardedRegion() {
    if (base_ != nullptr) munmap(base_, mapped_);
  }
  bool ok() const { return base_ != nullptr; }
  // The last `n` usable bytes (n <= the size asked for).
  uint8_t* tail(size_t n) { return base_ + usable_ - n; }

 private:
  uint8_t* base_ = nullptr;
  size_t usable_ = 0;
  size_t mapped_ = 0;
};

struct Outcome {
  bool finished = false;
  std::string error;  // empty unless the decoder failed
  Bytes output;
  size_t consumed = 0;
};

// Feeds `stream` to a fresh decoder until it finishes or fails. Checks the
// decoder's side of the contract on every call: it stays within the window
// and the buffer, and it never returns without progress while it has input
// or output room (the reader would stop with an error).
Outcome run_decoder(const Bytes& stream, const Feed& feed, uint32_t seed) {
  std::mt19937 random(seed);
  auto pick = [&](size_t most) { return std::uniform_int_distribution<size_t>(1, most)(random); };
  Outcome outcome;
  auto made = make_deflate64_decoder();
  if (!made.ok()) {
    ADD_FAILURE() << "cannot make a decoder";
    return outcome;
  }
  StreamDecoder& decoder = **made;
  Bytes buffer(feed.max_out);
  GuardedRegion guarded_in(feed.guarded ? feed.max_window : 0);
  GuardedRegion guarded_out(feed.guarded ? feed.max_out : 0);
  if (feed.guarded && !(guarded_in.ok() && guarded_out.ok())) {
    ADD_FAILURE() << "cannot map guarded memory";
    return outcome;
  }
  size_t position = 0;
  size_t window = 0;
  // Every call consumes or produces at least one byte, so this bounds a
  // correct decoder with lots to spare; reaching it means a hang.
  const uint64_t max_calls = (stream.size() + 16) * 80000ULL;
  for (uint64_t call = 0; call < max_calls; ++call) {
    if (window == 0 && position < stream.size()) {
      const size_t left = stream.size() - position;
      window = std::min(left, feed.random_windows ? pick(feed.max_window) : feed.max_window);
    }
    const bool input_ended = position + window == stream.size();
    const size_t out_cap = feed.random_out ? pick(feed.max_out) : feed.max_out;
    const uint8_t* in = stream.data() + position;
    uint8_t* out = buffer.data();
    if (feed.guarded) {
      uint8_t* copy = guarded_in.tail(window);
      if (window > 0) std::memcpy(copy, in, window);
      in = copy;
      out = guarded_out.tail(out_cap);
    }
    auto step = decoder.decode(in, window, input_ended, out, out_cap);
    if (!step.ok()) {
      outcome.error = step.error();
      outcome.consumed = position;
      // A failed decoder stays failed.
      auto again = decoder.decode(in, window, input_ended, out, out_cap);
      EXPECT_FALSE(again.ok()) << "a failure must be sticky";
      return outcome;
    }
    const DecodeProgress progress = step.value();
    if (progress.consumed > window || progress.produced > out_cap) {
      ADD_FAILURE() << "decoder overran: consumed " << progress.consumed << " of " << window << ", produced "
                    << progress.produced << " of " << out_cap;
      return outcome;
    }
    if (progress.consumed == 0 && progress.produced == 0 && !progress.finished) {
      ADD_FAILURE() << "no progress with " << window << " input bytes and " << out_cap << " bytes of room (input_ended "
                    << input_ended << ")";
      return outcome;
    }
    outcome.output.insert(outcome.output.end(), out, out + progress.produced);
    position += progress.consumed;
    window -= progress.consumed;
    if (progress.finished) {
      outcome.finished = true;
      outcome.consumed = position;
      return outcome;
    }
  }
  ADD_FAILURE() << "decoder did not terminate";
  return outcome;
}

// ---------------------------------------------------------------------------
// Streams made by 7-Zip.

void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t read_le(const Bytes& bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<size_t>(i)];
  return value;
}

struct ZipEntryData {
  uint16_t method = 0;
  uint32_t crc = 0;
  Bytes raw;  // the entry's compressed data
};

// Zips `content` with 7zz and returns the one entry's raw data, found through
// the local header (30 bytes + name length + extra length at offsets 26/28).
ZipEntryData deflate64_by_7zip(const Bytes& content, int level) {
  ZipEntryData entry;
  const test_support::ScratchDir dir("zarvik-deflate64");
  write_bytes(dir / "input.bin", content);
  const std::string command = "cd '" + dir.path() + "' && 7zz a -tzip -mm=Deflate64 -mx=" + std::to_string(level) +
                              " out.zip input.bin > /dev/null 2>&1";
  const int status = std::system(command.c_str());
  const Bytes zip = read_bytes(dir / "out.zip");
  if (status != 0 || zip.size() < 30 || read_le(zip, 0, 4) != 0x04034b50) {
    ADD_FAILURE() << "7zz failed: " << command;
    return entry;
  }
  entry.method = static_cast<uint16_t>(read_le(zip, 8, 2));
  entry.crc = read_le(zip, 14, 4);
  const size_t compressed = read_le(zip, 18, 4);
  const size_t start = 30 + read_le(zip, 26, 2) + read_le(zip, 28, 2);
  if (start + compressed > zip.size()) {
    ADD_FAILURE() << "7zz wrote an entry beyond its archive";
    return entry;
  }
  entry.raw.assign(zip.begin() + static_cast<ptrdiff_t>(start),
                   zip.begin() + static_cast<ptrdiff_t>(start + compressed));
  return entry;
}

Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Word salad: compresses like text, with plenty of short and medium matches.
Bytes text_content(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::string> words;
  for (int i = 0; i < 3000; ++i) {
    std::string word;
    const int length = 1 + static_cast<int>(random() % 10);
    for (int j = 0; j < length; ++j) word += static_cast<char>('a' + random() % 26);
    words.push_back(word);
  }
  Bytes bytes;
  while (bytes.size() < n) {
    const std::string& word = words[random() % words.size()];
    bytes.insert(bytes.end(), word.begin(), word.end());
    bytes.push_back(random() % 9 == 0 ? '\n' : ' ');
  }
  bytes.resize(n);
  return bytes;
}

// Fixed-size records with counters, small integers and noise: binary-looking
// data with many literals and matches at record-sized distances.
Bytes binary_content(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes;
  for (uint32_t record = 0; bytes.size() < n; ++record) {
    const uint32_t fields[4] = {record, record * 7 % 1000, static_cast<uint32_t>(random() % 16),
                                static_cast<uint32_t>(random())};
    for (uint32_t field : fields) {
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(field >> (8 * i)));
    }
  }
  bytes.resize(n);
  return bytes;
}

// Text with incompressible stretches, which 7-Zip writes as stored blocks.
Bytes text_with_random_content(uint32_t seed) {
  Bytes bytes;
  for (uint32_t i = 0; i < 4; ++i) {
    const Bytes text = text_content(50000, seed + i);
    const Bytes noise = random_bytes(90000, seed + 100 + i);
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.insert(bytes.end(), noise.begin(), noise.end());
  }
  return bytes;
}

// Long runs: matches of the longest length 7-Zip writes, at distance 1.
Bytes runs_content() {
  Bytes bytes(300000, 0);
  bytes.insert(bytes.end(), 70000, 'a');
  const Bytes noise = random_bytes(1000, 7);
  bytes.insert(bytes.end(), noise.begin(), noise.end());
  bytes.insert(bytes.end(), 200000, 'b');
  return bytes;
}

// A 20 KB random block repeated every 64000 bytes: matches only reach it from
// 44000-64000 bytes back, distances that need codes 30 and 31.
Bytes far_match_content() {
  const Bytes repeated = random_bytes(20000, 11);
  Bytes bytes;
  for (uint32_t i = 0; i < 4; ++i) {
    const Bytes filler = random_bytes(44000, 20 + i);
    bytes.insert(bytes.end(), repeated.begin(), repeated.end());
    bytes.insert(bytes.end(), filler.begin(), filler.end());
  }
  return bytes;
}

struct ContentCase {
  const char* name;
  std::function<Bytes()> make;
};

const std::vector<ContentCase>& content_cases() {
  static const std::vector<ContentCase> cases = {
      {"text", [] { return text_content(400000, 1); }},
      {"binary", [] { return binary_content(300000, 2); }},
      {"text with random stretches (stored blocks)", [] { return text_with_random_content(3); }},
      {"long runs", runs_content},
      {"far matches beyond 32 KiB (distance codes 30, 31)", far_match_content},
  };
  return cases;
}

TEST(Deflate64SevenZip, DecodesEveryContentAtEveryLevelWithAnySplit) {
  uint32_t seed = 1;
  for (const ContentCase& content_case : content_cases()) {
    const Bytes content = content_case.make();
    for (int level : {1, 5, 9}) {
      SCOPED_TRACE(std::string(content_case.name) + ", -mx=" + std::to_string(level));
      const ZipEntryData entry = deflate64_by_7zip(content, level);
      ASSERT_EQ(entry.method, 9) << "7zz did not write Deflate64";
      ASSERT_EQ(entry.crc, crc32_of(content));
      for (const Feed& feed : kAllFeeds) {
        SCOPED_TRACE(feed.name);
        const Outcome outcome = run_decoder(entry.raw, feed, seed++);
        ASSERT_EQ(outcome.error, "");
        ASSERT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.consumed, entry.raw.size());
        ASSERT_EQ(outcome.output.size(), content.size());
        EXPECT_TRUE(outcome.output == content);
        EXPECT_EQ(crc32_of(outcome.output), entry.crc);
      }
    }
  }
}

TEST(Deflate64SevenZip, BytesAfterTheStreamAreNotConsumed) {
  const Bytes content = text_content(100000, 5);
  const ZipEntryData entry = deflate64_by_7zip(content, 5);
  Bytes padded = entry.raw;
  const Bytes trailer = {'P', 'K', 7, 8, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  padded.insert(padded.end(), trailer.begin(), trailer.end());
  for (const Feed& feed : kAllFeeds) {
    SCOPED_TRACE(feed.name);
    const Outcome outcome = run_decoder(padded, feed, 99);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.consumed, entry.raw.size());
    EXPECT_TRUE(outcome.output == content);
  }
}

// Every strict prefix of a stream lacks at least the end of its final block.
TEST(Deflate64SevenZip, EveryTruncationFails) {
  Bytes content = text_content(40000, 6);
  const Bytes tail = binary_content(30000, 7);
  content.insert(content.end(), tail.begin(), tail.end());
  const ZipEntryData entry = deflate64_by_7zip(content, 9);
  ASSERT_GT(entry.raw.size(), 1000u);
  std::vector<size_t> cuts;
  for (size_t cut = 0; cut < entry.raw.size(); cut += 1 + entry.raw.size() / 400) cuts.push_back(cut);
  for (size_t cut = entry.raw.size() - 80; cut < entry.raw.size(); ++cut) cuts.push_back(cut);
  uint32_t seed = 1000;
  for (size_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const Bytes prefix(entry.raw.begin(), entry.raw.begin() + static_cast<ptrdiff_t>(cut));
    const Outcome outcome = run_decoder(prefix, seed % 2 == 0 ? kRandomBoth : kWholeWindows, seed);
    ++seed;
    EXPECT_FALSE(outcome.finished);
    EXPECT_EQ(outcome.error, kInvalid);
    // What came out before the failure is a prefix of the content.
    ASSERT_LE(outcome.output.size(), content.size());
    EXPECT_TRUE(std::equal(outcome.output.begin(), outcome.output.end(), content.begin()));
  }
}

// A flipped bit either breaks the stream or yields another valid one (the
// CRC-32 would catch that); either way the decoder stops.
TEST(Deflate64SevenZip, CorruptedStreamsFailOrFinish) {
  Bytes content = text_content(20000, 8);
  const Bytes tail = text_with_random_content(9);
  content.insert(content.end(), tail.begin(), tail.begin() + 30000);
  const ZipEntryData entry = deflate64_by_7zip(content, 5);
  std::mt19937 random(42);
  for (int trial = 0; trial < 400; ++trial) {
    Bytes corrupt = entry.raw;
    const int flips = trial < 300 ? 1 : 1 + static_cast<int>(random() % 16);
    for (int i = 0; i < flips; ++i) {
      // Bias toward the front, where block headers and code lengths are.
      const size_t at = trial % 2 == 0 ? random() % std::min<size_t>(corrupt.size(), 200) : random() % corrupt.size();
      corrupt[at] ^= static_cast<uint8_t>(1u << (random() % 8));
    }
    const Outcome outcome =
        run_decoder(corrupt, trial % 3 == 0 ? kRandomTinyOut : kRandomBoth, static_cast<uint32_t>(trial));
    if (!outcome.finished) {
      EXPECT_EQ(outcome.error, kInvalid) << "trial " << trial;
    }
  }
}

TEST(Deflate64Garbage, RandomBytesFailOrFinish) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 300; ++trial) {
    const Bytes garbage = random_bytes(1 + random() % 3000, static_cast<uint32_t>(trial));
    const Outcome outcome = run_decoder(garbage, kRandomBoth, static_cast<uint32_t>(trial));
    if (!outcome.finished) {
      EXPECT_EQ(outcome.error, kInvalid) << "trial " << trial;
    }
  }
}

// ---------------------------------------------------------------------------
// Hand-built streams.

// Writes a Deflate bit stream: fields least significant bit first, Huffman
// codewords most significant bit first (RFC 1951 3.1.1).
class BitWriter {
 public:
  BitWriter& bits(uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) put((value >> i) & 1);
    return *this;
  }
  BitWriter& code(uint32_t codeword, unsigned length) {
    for (unsigned i = length; i-- > 0;) put((codeword >> i) & 1);
    return *this;
  }
  BitWriter& align() {
    while (used_ != 0) put(0);
    return *this;
  }
  BitWriter& byte(uint8_t b) { return bits(b, 8); }
  // The fixed literal/length code of RFC 1951 3.2.6.
  BitWriter& fixed_litlen(unsigned symbol) {
    if (symbol < 144) return code(0x30 + symbol, 8);
    if (symbol < 256) return code(0x190 + symbol - 144, 9);
    if (symbol < 280) return code(symbol - 256, 7);
    return code(0xC0 + symbol - 280, 8);
  }
  BitWriter& fixed_distance(unsigned symbol) { return code(symbol, 5); }
  Bytes finish() {
    align();
    return bytes_;
  }

 private:
  void put(uint32_t bit) {
    if (used_ == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<uint8_t>(bit << used_);
    used_ = (used_ + 1) % 8;
  }
  Bytes bytes_;
  unsigned used_ = 0;
};

using testing::canonical_codes;

constexpr uint8_t kPrecodeOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// One code-length symbol of a dynamic header: 0-15, or 16/17/18 with the
// value of its extra bits.
struct LengthSymbol {
  uint8_t symbol;
  uint8_t extra = 0;
};

// A precode that can say everything: 0-15 and 16-18, 13 codewords of 4
// bits and 6 of 5 bits (13/16 + 6/32 fills the code space).
std::vector<uint8_t> general_precode() {
  std::vector<uint8_t> lengths(19, 4);
  for (int symbol : {10, 11, 12, 13, 14, 15}) lengths[static_cast<size_t>(symbol)] = 5;
  return lengths;
}

// Writes a dynamic block header (BTYPE 2) announcing `hlit` literal/length
// and `hdist` distance lengths, sent as `sequence` under `precode`.
void dynamic_header(BitWriter& writer, bool final_block, unsigned hlit, unsigned hdist,
                    const std::vector<uint8_t>& precode, const std::vector<LengthSymbol>& sequence) {
  writer.bits(final_block ? 1 : 0, 1).bits(2, 2);
  writer.bits(hlit - 257, 5).bits(hdist - 1, 5).bits(19 - 4, 4);
  for (uint8_t symbol : kPrecodeOrder) writer.bits(precode[symbol], 3);
  const std::vector<uint32_t> codes = canonical_codes(precode);
  for (const LengthSymbol& item : sequence) {
    writer.code(codes[item.symbol], precode[item.symbol]);
    if (item.symbol == 16) writer.bits(item.extra, 2);
    if (item.symbol == 17) writer.bits(item.extra, 3);
    if (item.symbol == 18) writer.bits(item.extra, 7);
  }
}

// The sequence that sends `lengths` one by one.
std::vector<LengthSymbol> plain_lengths(const std::vector<uint8_t>& lengths) {
  std::vector<LengthSymbol> sequence;
  for (uint8_t length : lengths) sequence.push_back({length});
  return sequence;
}

// Literal/length lengths: 'a', 'b', end-of-block and length code 257, all of
// two bits; everything else unused.
std::vector<uint8_t> small_litlen_lengths() {
  std::vector<uint8_t> lengths(257 + 1, 0);
  lengths['a'] = lengths['b'] = lengths[256] = lengths[257] = 2;
  return lengths;
}

// A dynamic block with literal/length lengths `litlen` and distance lengths
// `distance`, then the symbols written by `body` with those codes.
Bytes dynamic_block(
    const std::vector<uint8_t>& litlen, const std::vector<uint8_t>& distance,
    const std::function<void(BitWriter&, const std::vector<uint32_t>&, const std::vector<uint32_t>&)>& body) {
  BitWriter writer;
  std::vector<uint8_t> all = litlen;
  all.insert(all.end(), distance.begin(), distance.end());
  dynamic_header(writer, true, static_cast<unsigned>(litlen.size()), static_cast<unsigned>(distance.size()),
                 general_precode(), plain_lengths(all));
  body(writer, canonical_codes(litlen), canonical_codes(distance));
  return writer.finish();
}

Bytes zlib_raw_deflate(const Bytes& content) {
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&stream, content.size()));
  stream.next_in = const_cast<Bytef*>(content.data());
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

Bytes repeat_byte(uint8_t b, size_t n) { return Bytes(n, b); }

// A stored block (BTYPE 0) holding `content` (at most 65535 bytes).
void stored_block(BitWriter& writer, bool final_block, const Bytes& content) {
  writer.bits(final_block ? 1 : 0, 1).bits(0, 2).align();
  const uint32_t length = static_cast<uint32_t>(content.size());
  writer.bits(length, 16).bits(~length & 0xFFFF, 16);
  for (uint8_t b : content) writer.byte(b);
}

Bytes pattern_bytes(size_t n) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + i / 251);
  return bytes;
}

// 65536 bytes of history made of two stored blocks, then a fixed block whose
// one match copies 3 bytes from `distance` back; distance code and extra bits
// are written as given.
Bytes far_match_stream(unsigned distance_symbol, unsigned distance_extra) {
  BitWriter writer;
  const Bytes history = pattern_bytes(65536);
  stored_block(writer, false, Bytes(history.begin(), history.begin() + 65535));
  stored_block(writer, false, Bytes(history.begin() + 65535, history.end()));
  writer.bits(1, 1).bits(1, 2);
  writer.fixed_litlen(257).fixed_distance(distance_symbol).bits(distance_extra, 14);
  writer.fixed_litlen(256);
  return writer.finish();
}

Bytes far_match_expected(size_t distance) {
  Bytes expected = pattern_bytes(65536);
  for (int i = 0; i < 3; ++i) expected.push_back(expected[expected.size() - distance]);
  return expected;
}

// A final dynamic block whose header announces HLIT 288 and HDIST 32 and
// sends them with every repeat symbol: literal/length symbols 0-223 get 8
// bits and 224-287 get 9 (a complete code, 286 and 287 included), distance
// symbols 0 and 1 get one bit and the other 30 none. `body` lists
// (literal/length symbol, distance symbol) pairs; the distance symbol is
// written only after a length symbol.
Bytes full_header_block(const std::vector<std::pair<unsigned, unsigned>>& body) {
  std::vector<LengthSymbol> sequence;
  sequence.push_back({8});
  for (int i = 0; i < 37; ++i) sequence.push_back({16, 3});  // 222 more eights
  sequence.push_back({8});                                   // 224 eights
  sequence.push_back({9});
  for (int i = 0; i < 10; ++i) sequence.push_back({16, 3});  // 60 more nines
  sequence.push_back({16, 0});                               // 64 nines: 288 lengths
  sequence.push_back({1});
  sequence.push_back({1});
  sequence.push_back({17, 7});  // 10 zeros
  sequence.push_back({18, 9});  // 20 zeros: 32 distance lengths
  std::vector<uint8_t> litlen(288, 8);
  std::fill(litlen.begin() + 224, litlen.end(), 9);
  std::vector<uint8_t> distance(32, 0);
  distance[0] = distance[1] = 1;
  const std::vector<uint32_t> litlen_codes = canonical_codes(litlen);
  const std::vector<uint32_t> distance_codes = canonical_codes(distance);
  BitWriter writer;
  dynamic_header(writer, true, 288, 32, general_precode(), sequence);
  for (const auto& [symbol, distance_symbol] : body) {
    writer.code(litlen_codes[symbol], litlen[symbol]);
    if (symbol > 256) writer.code(distance_codes[distance_symbol], 1);
  }
  return writer.finish();
}

struct GoodCase {
  const char* name;
  std::function<Bytes()> stream;
  std::function<Bytes()> expected;
};

const std::vector<GoodCase>& good_cases() {
  static const std::vector<GoodCase> cases = {
      {"empty: a final fixed block with only end-of-block",
       [] { return BitWriter().bits(1, 1).bits(1, 2).fixed_litlen(256).finish(); }, [] { return Bytes{}; }},
      {"empty, as zlib writes it", [] { return zlib_raw_deflate({}); }, [] { return Bytes{}; }},
      {"one byte, as zlib writes it", [] { return zlib_raw_deflate({'x'}); }, [] { return Bytes{'x'}; }},
      {"one byte in a fixed block",
       [] { return BitWriter().bits(1, 1).bits(1, 2).fixed_litlen(0xFF).fixed_litlen(256).finish(); },
       [] { return Bytes{0xFF}; }},
      {"empty stored block",
       [] {
         BitWriter writer;
         stored_block(writer, true, {});
         return writer.finish();
       },
       [] { return Bytes{}; }},
      // Deflate64's length code 285: 3 + 16 extra bits, so 65535 means 65538.
      {"length code 285 at its largest, distance 1",
       [] {
         return BitWriter()
             .bits(1, 1)
             .bits(1, 2)
             .fixed_litlen('z')
             .fixed_litlen(285)
             .bits(65535, 16)
             .fixed_distance(0)
             .fixed_litlen(256)
             .finish();
       },
       [] { return repeat_byte('z', 1 + 65538); }},
      {"length code 285 at its smallest",
       [] {
         return BitWriter()
             .bits(1, 1)
             .bits(1, 2)
             .fixed_litlen('q')
             .fixed_litlen('r')
             .fixed_litlen(285)
             .bits(0, 16)
             .fixed_distance(1)
             .fixed_litlen(256)
             .finish();
       },
       [] {
         return Bytes{'q', 'r', 'q', 'r', 'q'};
       }},
      {"three longest matches in a row, distance 7",
       [] {
         BitWriter writer;
         writer.bits(1, 1).bits(1, 2);
         for (char c : std::string("1234567")) writer.fixed_litlen(static_cast<unsigned>(c));
         for (int i = 0; i < 3; ++i) writer.fixed_litlen(285).bits(65535, 16).fixed_distance(5).bits(0, 1);
         return writer.fixed_litlen(256).finish();
       },
       [] {
         Bytes expected;
         for (size_t i = 0; i < 7 + 3 * 65538; ++i) expected.push_back(static_cast<uint8_t>('1' + i % 7));
         return expected;
       }},
      // Long enough for the fast loop, which hands such matches on.
      {"longest matches between literals in a long block",
       [] {
         BitWriter writer;
         writer.bits(1, 1).bits(1, 2);
         for (int i = 0; i < 30; ++i) writer.fixed_litlen('A' + i % 20);
         // Distances 5, 6, 7: code 4 (base 5, one extra bit) twice, then code 5.
         for (int i = 0; i < 3; ++i) {
           writer.fixed_litlen(285).bits(65535 - i, 16).fixed_distance(i < 2 ? 4 : 5).bits(i == 1 ? 1 : 0, 1);
         }
         for (int i = 0; i < 40; ++i) writer.fixed_litlen('a' + i % 26);
         return writer.fixed_litlen(256).finish();
       },
       [] {
         Bytes expected;
         for (int i = 0; i < 30; ++i) expected.push_back(static_cast<uint8_t>('A' + i % 20));
         for (int i = 0; i < 3; ++i) {
           const size_t distance = 5 + static_cast<size_t>(i);
           for (size_t n = 0; n < 65538 - static_cast<size_t>(i); ++n) {
             expected.push_back(expected[expected.size() - distance]);
           }
         }
         for (int i = 0; i < 40; ++i) expected.push_back(static_cast<uint8_t>('a' + i % 26));
         return expected;
       }},
      {"distance code 30 at its smallest (32769)", [] { return far_match_stream(30, 0); },
       [] { return far_match_expected(32769); }},
      {"distance code 31 at its smallest (49153)", [] { return far_match_stream(31, 0); },
       [] { return far_match_expected(49153); }},
      {"distance code 31 at its largest (65536, the whole history)", [] { return far_match_stream(31, 16383); },
       [] { return far_match_expected(65536); }},
      {"a match reaching exactly the first byte",
       [] {
         return BitWriter()
             .bits(1, 1)
             .bits(1, 2)
             .fixed_litlen('a')
             .fixed_litlen('b')
             .fixed_litlen(257)
             .fixed_distance(1)
             .fixed_litlen(256)
             .finish();
       },
       [] {
         return Bytes{'a', 'b', 'a', 'b', 'a'};
       }},
      {"dynamic block with a single one-bit distance code",
       [] {
         std::vector<uint8_t> distance = {1};
         return dynamic_block(small_litlen_lengths(), distance,
                              [](BitWriter& w, const std::vector<uint32_t>& lit, const std::vector<uint32_t>& dist) {
                                w.code(lit['a'], 2).code(lit['b'], 2).code(lit[257], 2).code(dist[0], 1);
                                w.code(lit[256], 2);
                              });
       },
       [] {
         return Bytes{'a', 'b', 'b', 'b', 'b'};
       }},
      {"dynamic block of literals with no distance code at all",
       [] {
         return dynamic_block(small_litlen_lengths(), {0},
                              [](BitWriter& w, const std::vector<uint32_t>& lit, const std::vector<uint32_t>&) {
                                w.code(lit['b'], 2).code(lit['a'], 2).code(lit[256], 2);
                              });
       },
       [] {
         return Bytes{'b', 'a'};
       }},
      {"dynamic header announcing all 288 and 32 lengths, sent with repeats 16, 17 and 18",
       [] {
         return full_header_block({{'A', 0}, {257, 0}, {256, 0}});
       },
       [] {
         return Bytes{'A', 'A', 'A', 'A'};
       }},
  };
  return cases;
}

TEST(Deflate64HandBuilt, DecodesWithAnySplit) {
  uint32_t seed = 500;
  for (const GoodCase& good : good_cases()) {
    SCOPED_TRACE(good.name);
    const Bytes stream = good.stream();
    const Bytes expected = good.expected();
    for (const Feed& feed : kAllFeeds) {
      SCOPED_TRACE(feed.name);
      const Outcome outcome = run_decoder(stream, feed, seed++);
      ASSERT_EQ(outcome.error, "");
      ASSERT_TRUE(outcome.finished);
      EXPECT_EQ(outcome.consumed, stream.size());
      ASSERT_EQ(outcome.output.size(), expected.size());
      EXPECT_TRUE(outcome.output == expected);
    }
  }
}

struct BadCase {
  const char* name;
  std::function<Bytes()> stream;
};

Bytes fixed_block(const std::function<void(BitWriter&)>& body, bool final_block = true) {
  BitWriter writer;
  writer.bits(final_block ? 1 : 0, 1).bits(1, 2);
  body(writer);
  return writer.finish();
}

// The header of a final dynamic block with the general precode, HLIT 257 and
// HDIST 1, sending `sequence`.
Bytes header_only(const std::vector<LengthSymbol>& sequence, unsigned hlit = 257, unsigned hdist = 1) {
  BitWriter writer;
  dynamic_header(writer, true, hlit, hdist, general_precode(), sequence);
  return writer.finish();
}

Bytes with_precode(const std::vector<uint8_t>& precode) {
  BitWriter writer;
  dynamic_header(writer, true, 257, 1, precode, {});
  return writer.finish();
}

// Literal/length lengths for HLIT 258 plus the distance lengths given.
Bytes with_codes(const std::vector<uint8_t>& litlen, const std::vector<uint8_t>& distance) {
  return dynamic_block(litlen, distance, [](BitWriter&, const std::vector<uint32_t>&, const std::vector<uint32_t>&) {});
}

std::vector<uint8_t> litlen_with(std::initializer_list<std::pair<unsigned, uint8_t>> lengths) {
  std::vector<uint8_t> all(258, 0);
  for (const auto& [symbol, length] : lengths) all[symbol] = length;
  return all;
}

// 40 literals and the end of the block.
void trailing_literals(BitWriter& writer) {
  for (int i = 0; i < 40; ++i) writer.fixed_litlen('a' + i % 26);
  writer.fixed_litlen(256);
}

const std::vector<BadCase>& bad_cases() {
  static const std::vector<BadCase> cases = {
      {"no input at all", [] { return Bytes{}; }},
      {"block type 3 (reserved)", [] { return BitWriter().bits(1, 1).bits(3, 2).finish(); }},
      {"stored block whose NLEN is not the complement of LEN",
       [] { return BitWriter().bits(1, 1).bits(0, 2).align().bits(5, 16).bits(5, 16).finish(); }},
      {"stored block cut short",
       [] {
         return BitWriter().bits(1, 1).bits(0, 2).align().bits(5, 16).bits(0xFFFA, 16).byte('a').byte('b').finish();
       }},
      {"stored header cut short",
       [] {
         return Bytes{0x01, 0x05, 0x00, 0xFA};
       }},
      {"only a non-final block", [] { return fixed_block([](BitWriter& w) { w.fixed_litlen(256); }, false); }},
      {"fixed block without its end-of-block code",
       [] { return fixed_block([](BitWriter& w) { w.fixed_litlen('a').fixed_litlen('b'); }); }},
      {"length symbol cut in its 16 extra bits",
       [] {
         Bytes stream = fixed_block([](BitWriter& w) { w.fixed_litlen('a').fixed_litlen(285).bits(0xFFFF, 16); });
         stream.pop_back();
         return stream;
       }},
      // The faults come early in a long block, with 40 literals after
      // them, so that both the fast loop (whole windows) and the careful
      // path (small windows) meet them.
      {"a match before any output",
       [] {
         return fixed_block([](BitWriter& w) {
           w.fixed_litlen(257).fixed_distance(0);
           trailing_literals(w);
         });
       }},
      {"a match reaching one byte before the first",
       [] {
         return fixed_block([](BitWriter& w) {
           w.fixed_litlen('a').fixed_litlen('b').fixed_litlen(257).fixed_distance(2);
           trailing_literals(w);
         });
       }},
      {"distance 65536 after 65535 bytes",
       [] {
         BitWriter writer;
         stored_block(writer, false, pattern_bytes(65535));
         writer.bits(1, 1).bits(1, 2).fixed_litlen(257).fixed_distance(31).bits(16383, 14);
         trailing_literals(writer);
         return writer.finish();
       }},
      {"literal/length symbol 286 of the fixed code",
       [] {
         return fixed_block([](BitWriter& w) {
           w.fixed_litlen('a').fixed_litlen(286);
           trailing_literals(w);
         });
       }},
      {"literal/length symbol 287 of the fixed code",
       [] {
         return fixed_block([](BitWriter& w) {
           w.fixed_litlen(287);
           trailing_literals(w);
         });
       }},
      {"literal/length symbol 286 of a dynamic code",
       [] {
         std::vector<std::pair<unsigned, unsigned>> body = {{'A', 0}, {286, 0}};
         for (int i = 0; i < 40; ++i) body.push_back({'A', 0});
         body.push_back({256, 0});
         return full_header_block(body);
       }},
      {"dynamic header cut inside the precode lengths",
       [] {
         Bytes stream = with_precode(general_precode());
         stream.resize(4);
         return stream;
       }},
      {"over-subscribed precode (every symbol one bit)", [] { return with_precode(std::vector<uint8_t>(19, 1)); }},
      {"incomplete precode (one 4-bit codeword missing)",
       [] {
         std::vector<uint8_t> precode = general_precode();
         precode[0] = 0;
         return with_precode(precode);
       }},
      {"empty precode", [] { return with_precode(std::vector<uint8_t>(19, 0)); }},
      {"repeat symbol 16 with nothing to repeat",
       [] {
         return header_only({{16, 0}});
       }},
      {"zeros running past HLIT + HDIST (138 + 138 > 258)",
       [] {
         return header_only({{18, 127}, {18, 127}});
       }},
      {"repeat 16 running past HLIT + HDIST",
       [] {
         return header_only({{18, 127}, {18, 105}, {8}, {16, 3}});  // 138 + 116 + 1 + 6 = 261
       }},
      {"header cut inside the code lengths",
       [] {
         return header_only({{18, 127}, {18, 100}});
       }},  // 249 of 258
      {"no end-of-block code",
       [] {
         return with_codes(litlen_with({{'a', 1}, {'b', 1}}), {1});
       }},
      {"over-subscribed literal/length code",
       [] {
         return with_codes(litlen_with({{'a', 1}, {'b', 1}, {256, 1}}), {1});
       }},
      {"incomplete literal/length code of three 2-bit codewords",
       [] {
         return with_codes(litlen_with({{'a', 2}, {'b', 2}, {256, 2}}), {1});
       }},
      {"over-subscribed distance code",
       [] {
         return with_codes(small_litlen_lengths(), {1, 1, 1});
       }},
      {"incomplete distance code of three 2-bit codewords",
       [] {
         return with_codes(small_litlen_lengths(), {2, 2, 2});
       }},
      {"a match in a block without distance codes",
       [] {
         return dynamic_block(small_litlen_lengths(), {0},
                              [](BitWriter& w, const std::vector<uint32_t>& lit, const std::vector<uint32_t>&) {
                                w.code(lit['a'], 2).code(lit[257], 2).bits(0xFF, 8);
                                for (int i = 0; i < 80; ++i) w.code(lit['b'], 2);
                                w.code(lit[256], 2);
                              });
       }},
      {"the unused half of a single one-bit distance code",
       [] {
         return dynamic_block(small_litlen_lengths(), {1},
                              [](BitWriter& w, const std::vector<uint32_t>& lit, const std::vector<uint32_t>&) {
                                w.code(lit['a'], 2).code(lit[257], 2).bits(0xFF, 8);
                                for (int i = 0; i < 80; ++i) w.code(lit['b'], 2);
                                w.code(lit[256], 2);
                              });
       }},
  };
  return cases;
}

TEST(Deflate64HandBuilt, MalformedStreamsFailWithAnySplit) {
  uint32_t seed = 900;
  for (const BadCase& bad : bad_cases()) {
    SCOPED_TRACE(bad.name);
    const Bytes stream = bad.stream();
    for (const Feed& feed : kAllFeeds) {
      SCOPED_TRACE(feed.name);
      const Outcome outcome = run_decoder(stream, feed, seed++);
      EXPECT_FALSE(outcome.finished);
      EXPECT_EQ(outcome.error, kInvalid);
    }
  }
}

// Until the caller says the input has ended, a stream that stops short is
// simply waiting for more: the decoder takes what it is given and reports
// progress without failing.
TEST(Deflate64HandBuilt, ShortInputWaitsUntilTheInputEnds) {
  const Bytes stream = fixed_block([](BitWriter& w) { w.fixed_litlen('a').fixed_litlen('b').fixed_litlen(256); });
  auto made = make_deflate64_decoder();
  ASSERT_TRUE(made.ok());
  StreamDecoder& decoder = **made;
  uint8_t out[16];
  auto first = decoder.decode(stream.data(), 1, false, out, sizeof out);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->consumed, 1u);
  EXPECT_FALSE(first->finished);
  // Asked again with nothing new and the input not yet over: no failure.
  auto idle = decoder.decode(stream.data() + 1, 0, false, out, sizeof out);
  ASSERT_TRUE(idle.ok());
  auto rest = decoder.decode(stream.data() + 1, stream.size() - 1, true, out, sizeof out);
  ASSERT_TRUE(rest.ok());
  EXPECT_TRUE(rest->finished);
  EXPECT_EQ(rest->consumed, stream.size() - 1);
  ASSERT_EQ(rest->produced, 2u);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(out[1], 'b');
  // A finished decoder stays finished and takes nothing more.
  const uint8_t more[4] = {1, 2, 3, 4};
  auto after = decoder.decode(more, sizeof more, true, out, sizeof out);
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(after->finished);
  EXPECT_EQ(after->consumed, 0u);
  EXPECT_EQ(after->produced, 0u);
}

}  // namespace
}  // namespace zv::zip
