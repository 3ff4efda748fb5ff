// Time per entry of openArchive for 1k/10k/100k-entry archives, and the cost
// of inputs built to defeat a rescanning end search. Built into build-bench/
// by `npm run bench -- zip` (bench/CMakeLists.txt).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "zip/open/open.h"
#include "zip_builder.h"

namespace {

using Clock = std::chrono::steady_clock;

// Median wall time of `runs` openings, in seconds.
double time_open(const std::string& bytes, int runs, bool* opened) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    auto result = zv::zip::openArchive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    *opened = result.ok();
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

std::string end_record(uint16_t entries, uint32_t offset) {
  std::string out;
  zv::ziptest::put_u32(out, 0x06054b50);
  zv::ziptest::put_u32(out, 0);
  zv::ziptest::put_u16(out, entries);
  zv::ziptest::put_u16(out, entries);
  zv::ziptest::put_u32(out, 0);
  zv::ziptest::put_u32(out, offset);
  zv::ziptest::put_u16(out, 0);
  return out;
}

}  // namespace

int main() {
  for (size_t count : {1000u, 10000u, 100000u, 1000000u}) {
    zv::ziptest::ZipBuilder zip({.zip64_end = count > 65535});
    for (size_t i = 0; i < count; ++i) {
      zip.add({.name = "dir/file-" + std::to_string(i) + ".txt",
               .content = "",
               .central_extra = zv::ziptest::extra_record(0x5455, std::string("\x03\x00\x00\x00\x00", 5))});
    }
    const std::string bytes = zip.build().bytes;
    bool opened = false;
    const double seconds = time_open(bytes, count >= 1000000 ? 3 : 9, &opened);
    std::printf("%8zu entries, %9zu bytes: %8.3f ms, %6.1f ns/entry%s\n", count, bytes.size(), seconds * 1e3,
                seconds * 1e9 / static_cast<double>(count), opened ? "" : " (FAILED)");
  }
  {
    std::string bytes = "junk";
    for (int i = 0; i < 1'000'000; ++i) bytes += end_record(1, 0);
    bool opened = false;
    std::printf("1,000,000 stray end records (%zu bytes): %.3f ms\n", bytes.size(), time_open(bytes, 3, &opened) * 1e3);
  }
  {
    zv::ziptest::ZipBuilder zip;
    for (int i = 0; i < 20000; ++i) zip.add({.name = std::to_string(i), .content = ""});
    const auto image = zip.build();
    std::string bytes = image.bytes;
    for (int i = 0; i < 100'000; ++i)
      bytes += end_record(static_cast<uint16_t>(20001 + i % 1000), static_cast<uint32_t>(image.directory_start));
    bool opened = false;
    const double seconds = time_open(bytes, 3, &opened);
    std::printf("100,000 end records over one 20,000-entry directory: %.3f ms (%s)\n", seconds * 1e3,
                opened ? "opened" : "failed");
  }
  {
    std::string bytes(64, 'x');
    for (int i = 0; i < 100'000; ++i) bytes += std::string("PK\x06\x06", 4);
    for (int i = 0; i < 100'000; ++i) {
      std::string locator;
      zv::ziptest::put_u32(locator, 0x07064b50);
      zv::ziptest::put_u32(locator, 0);
      zv::ziptest::put_u64(locator, 0);
      zv::ziptest::put_u32(locator, 1);
      bytes += locator + end_record(0xFFFF, 0xFFFFFFFF);
    }
    bool opened = false;
    std::printf("100,000 ZIP64 locators over 100,000 ZIP64 signatures: %.3f ms\n", time_open(bytes, 3, &opened) * 1e3);
  }
}
