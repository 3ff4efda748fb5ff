// Fuzzes extraction with writer threads against the one writer: the input
// describes an archive (files, directories and links with names built from
// tokens that collide by case, by separator and by dot-dot; broken CRCs,
// unknown methods and lying sizes at any entry), the objects already in the
// destination, and the limits; both extractions run on twin trees and must
// give the same tree and the same error, and nothing outside either
// destination may change.
//
// Input: [flags byte] then records of [kind byte][name length byte][name
// tokens][size byte][fault byte]. Flags: bit 0 the destination exists,
// bit 1 exactSizes, bit 2 a total limit, bits 3-7 objects standing in it.
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "scratch_tree.h"
#include "zip/extract/extract.h"
#include "zip/extract/write_plan.h"
#include "zip_builder.h"

namespace {

using zv::zip::ParallelWritersMode;

constexpr size_t kMaxRecords = 48;

[[noreturn]] void violation(const char* what, const std::string& detail) {
  std::fprintf(stderr, "parallel writers violation: %s:\n%s\n", what, detail.c_str());
  std::abort();
}

int remove_one(const char* path, const struct stat*, int, struct FTW*) {
  ::chmod(path, 0700);
  return ::remove(path);
}

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

const char* const kTokens[] = {"a", "b", "A", "c", "/", "/", "\\", "..", ".", "f", "g", "\xc3\xa9", "d", "B"};

struct Input {
  std::string archive;
  zv::zip::ExtractionOptions options;
  bool destination_exists = false;
  uint8_t standing = 0;
};

Input parse(const uint8_t* data, size_t size) {
  Reader in(data, size);
  Input out;
  const uint8_t flags = in.byte();
  out.destination_exists = (flags & 1) != 0;
  out.options.exact_sizes = (flags & 2) != 0;
  if ((flags & 4) != 0) out.options.max_total_bytes = 30000;
  out.standing = static_cast<uint8_t>(flags >> 3);
  zv::ziptest::ZipBuilder zip;
  for (size_t record = 0; record < kMaxRecords && !in.done(); ++record) {
    zv::ziptest::Entry e;
    const uint8_t kind = in.byte() % 8;
    const uint8_t name_len = in.byte() % 8;
    for (uint8_t i = 0; i < name_len; ++i) e.name += kTokens[in.byte() % (sizeof kTokens / sizeof *kTokens)];
    if (e.name.empty()) e.name = "e" + std::to_string(record);
    const uint8_t size = in.byte();
    const uint8_t fault = in.byte() % 8;
    if (kind == 6) {
      e.name += "/";
      e.external_attributes = uint32_t{040755} << 16;
    } else if (kind == 7) {
      e.content = (size & 1) != 0 ? "a" : "../out";
      e.external_attributes = uint32_t{0120777} << 16;
    } else {
      const size_t bytes = (size & 0x80) != 0 ? (40u << 10) + (size & 0x7f) * 100u : size * 97u;
      for (size_t i = 0; e.content.size() < bytes; ++i) e.content += "line " + std::to_string(i * record) + "\n";
      e.content.resize(bytes);
      e.method = kind == 5 ? 0 : 8;
      if ((size & 3) == 1) e.external_attributes = uint32_t{0100600} << 16;
    }
    if (fault == 4) e.crc32_override = 0x12345678;
    if (fault == 5) e.method = 77;
    if (fault == 6) e.uncompressed_size_override = e.content.size() / 2;
    if (fault == 7) e.uncompressed_size_override = e.content.size() + 10;
    zip.add(std::move(e));
  }
  out.archive = zip.build().bytes;
  return out;
}

// One extraction under `root` (the destination is root/dest); the error
// with its details, the destination's path spelled "<dest>".
std::string extract(const Input& input, const std::string& root, ParallelWritersMode mode) {
  const std::string dest = root + "/dest";
  if (input.destination_exists) {
    ::mkdir(dest.c_str(), 0755);
    if ((input.standing & 1) != 0) ::mkdir((dest + "/a").c_str(), 0755);
    if ((input.standing & 2) != 0) zv::zip::testing::write_file(dest + "/b", "standing");
    if ((input.standing & 4) != 0) (void)::symlink("..", (dest + "/c").c_str());
    if ((input.standing & 8) != 0) (void)::mkfifo((dest + "/f").c_str(), 0644);
    if ((input.standing & 16) != 0) (void)::symlink(root.c_str(), (dest + "/A").c_str());
  }
  zv::zip::set_parallel_writers_mode(mode);
  auto opened = zv::zip::openArchive(reinterpret_cast<const uint8_t*>(input.archive.data()), input.archive.size());
  if (!opened.ok()) return "open: " + opened.error().display();
  auto done = zv::zip::extractAll(opened.value(), dest, nullptr, input.options);
  zv::zip::set_parallel_writers_mode(ParallelWritersMode::Auto);
  if (done.ok()) return "";
  const zv::zip::ArchiveError& e = done.error();
  std::string path = e.path();
  if (path.rfind(dest, 0) == 0) path = "<dest>" + path.substr(dest.size());
  return e.display() + " | " + e.entry() + " | " + std::to_string(e.os_error()) + " | " + e.syscall() + " | " + path;
}

std::string lines(const std::map<std::string, std::string>& tree) {
  std::string out;
  for (const auto& [path, line] : tree) out += path + " " + line.substr(0, 60) + "\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string scratch = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "parallel-writers-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    char resolved[PATH_MAX];
    if (::realpath(pattern.c_str(), resolved) == nullptr) std::abort();
    return std::string(resolved);
  }();
  const Input input = parse(data, size);
  const std::string one = scratch + "/one";
  const std::string threads = scratch + "/threads";
  ::nftw(one.c_str(), remove_one, 64, FTW_DEPTH | FTW_PHYS);
  ::nftw(threads.c_str(), remove_one, 64, FTW_DEPTH | FTW_PHYS);
  ::mkdir(one.c_str(), 0755);
  ::mkdir(threads.c_str(), 0755);
  const std::string sequential_error = extract(input, one, ParallelWritersMode::Off);
  const std::string parallel_error = extract(input, threads, ParallelWritersMode::Always);
  if (sequential_error != parallel_error) violation("errors differ", sequential_error + "\n" + parallel_error);
  // The whole of each root, so that anything written beside the
  // destination shows as well; links to the root read back as its name.
  auto sequential_tree = zv::zip::testing::snapshot(one);
  auto parallel_tree = zv::zip::testing::snapshot(threads);
  for (auto* tree : {&sequential_tree, &parallel_tree}) {
    for (auto& [path, line] : *tree) {
      for (const std::string& root : {one, threads}) {
        const size_t at = line.find(root);
        if (at != std::string::npos) line.replace(at, root.size(), "<root>");
      }
    }
  }
  if (sequential_tree != parallel_tree)
    violation("trees differ", lines(sequential_tree) + "--\n" + lines(parallel_tree));
  return 0;
}
