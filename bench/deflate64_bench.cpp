// Times our Deflate64 decoder on the first entry of a ZIP archive, the way
// the entry reader drives it: input windows of 8192 bytes, output into a
// caller's buffer (8192 bytes by default, as extraction's copy loop uses),
// CRC-32 over the output as the reader computes it.
//
// Not built by default: configure with -DZARVIK_BENCH=ON and build the target
// deflate64_bench, or build by hand, for example:
//   g++ -std=c++20 -O2 -Isrc bench/deflate64_bench.cpp src/zip/decode_deflate64.cpp
//       src/zip/deflate64_huffman.cpp -lz -o deflate64_bench
// Run: deflate64_bench ARCHIVE.zip [output-buffer-bytes] [repetitions]
// and compare with `time 7zz x -so ARCHIVE.zip > /dev/null` (or `7zz t`).
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "zip/decode/deflate64/decode_deflate64.h"

namespace {

uint32_t read_le(const std::vector<uint8_t>& bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[at + i];
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ARCHIVE.zip [output-buffer-bytes] [repetitions]\n", argv[0]);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::vector<uint8_t> archive((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t out_size = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 8192;
  const int repetitions = argc > 3 ? std::atoi(argv[3]) : 3;
  if (archive.size() < 30 || read_le(archive, 0, 4) != 0x04034b50 || read_le(archive, 8, 2) != 9) {
    std::fprintf(stderr, "the first entry is not a Deflate64 entry\n");
    return 1;
  }
  const uint32_t expected_crc = read_le(archive, 14, 4);
  const size_t data_start = 30 + read_le(archive, 26, 2) + read_le(archive, 28, 2);
  size_t data_len = read_le(archive, 18, 4);
  if (data_len == 0 || data_len == 0xFFFFFFFF || data_start + data_len > archive.size()) {
    data_len = archive.size() - data_start;  // data descriptor or ZIP64: decode to the stream's end
  }

  std::vector<uint8_t> out(out_size);
  for (int round = 0; round < repetitions; ++round) {
    auto decoder = zv::zip::make_deflate64_decoder();
    if (!decoder.ok()) return 1;
    const auto start = std::chrono::steady_clock::now();
    const uint8_t* in = archive.data() + data_start;
    size_t in_left = data_len;
    size_t window = 0;
    uint64_t total = 0;
    uint32_t crc = 0;
    for (;;) {
      if (window == 0) window = std::min<size_t>(in_left, 8192);
      auto step = (*decoder)->decode(in, window, in_left == window, out.data(), out.size());
      if (!step.ok()) {
        std::fprintf(stderr, "decode failed: %s\n", step.error().c_str());
        return 1;
      }
      in += step->consumed;
      in_left -= step->consumed;
      window -= step->consumed;
      crc = static_cast<uint32_t>(crc32_z(crc, out.data(), step->produced));
      total += step->produced;
      if (step->finished) break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%llu bytes in %.3f s (%.0f MB/s), crc %s\n", static_cast<unsigned long long>(total), seconds,
                total / seconds / 1e6, crc == expected_crc ? "ok" : "MISMATCH");
  }
  return 0;
}
