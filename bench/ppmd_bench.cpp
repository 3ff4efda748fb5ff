// Decoding speed of our PPMd decoder on the first entry of a ZIP archive,
// driven the way the entry reader drives it: 8192-byte input windows, output
// into a 64 KiB buffer. Compare with `7zz x -so archive.zip > /dev/null`.
//
// Not built by default. Build by hand against the zip library, e.g.
//   g++ -O2 -std=c++20 -I src bench/ppmd_bench.cpp build-ppmd/src/zip/libzarvik_zip.a -o ppmd_bench
// Usage: ppmd_bench archive.zip [repetitions]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "zip/decode/ppmd/decode_ppmd.h"

namespace {

uint16_t u16(const std::vector<uint8_t>& z, size_t at) { return z[at] | (z[at + 1] << 8); }
uint32_t u32(const std::vector<uint8_t>& z, size_t at) {
  return u16(z, at) | (static_cast<uint32_t>(u16(z, at + 2)) << 16);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s archive.zip [repetitions]\n", argv[0]);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::vector<uint8_t> zip((std::istreambuf_iterator<char>(file)), {});
  if (zip.size() < 30 || u32(zip, 0) != 0x04034b50 || u16(zip, 8) != 98) {
    std::fprintf(stderr, "the first entry is not a PPMd entry with a local header\n");
    return 2;
  }
  const size_t data_start = 30 + u16(zip, 26) + u16(zip, 28);
  const size_t data_len = u32(zip, 18);
  if (data_start + data_len > zip.size()) {
    std::fprintf(stderr, "compressed size beyond the file (streamed entry?)\n");
    return 2;
  }
  const int repetitions = argc > 2 ? std::atoi(argv[2]) : 3;

  std::vector<uint8_t> out(64 * 1024);
  double best = 1e30;
  size_t total_out = 0;
  for (int rep = 0; rep < repetitions; rep++) {
    const auto start = std::chrono::steady_clock::now();
    auto made = zv::zip::make_ppmd_decoder();
    if (!made.ok()) return 1;
    auto decoder = std::move(made).value();
    size_t pos = 0;
    total_out = 0;
    for (;;) {
      const size_t window = std::min<size_t>(8192, data_len - pos);
      auto result =
          decoder->decode(zip.data() + data_start + pos, window, pos + window == data_len, out.data(), out.size());
      if (!result.ok()) {
        std::fprintf(stderr, "decode failed: %s\n", result.error().c_str());
        return 1;
      }
      pos += result->consumed;
      total_out += result->produced;
      if (result->finished) break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, seconds);
  }
  std::printf("%zu bytes out, best of %d: %.3f s, %.1f MB/s\n", total_out, repetitions, best, total_out / best / 1e6);
  return 0;
}
