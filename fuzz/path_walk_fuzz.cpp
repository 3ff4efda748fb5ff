// Fuzzes the path walk with sequences of entries (file, directory or link,
// with a name and, for links, a target) against a fresh scratch tree, and
// checks after every entry that nothing outside the destination changed and
// that the output path resolves inside it without passing through a link.
//
// Input: records of [kind byte][name length byte][name][target flags byte]
// [target length byte][target]. The low two bits of the target flags put the
// destination's, the scratch root's or the outside directory's canonical path
// (or nothing) in front of the target, so that absolute links that point
// into, beside and out of the destination are all common.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zip/path_walk.h"
#include "zip/split_name.h"

namespace {

using zv::zip::NameParts;
using zv::zip::PathWalker;

constexpr size_t kMaxRecords = 24;

[[noreturn]] void violation(const char* what, const std::string& detail) {
  std::fprintf(stderr, "path walk violation: %s: %s\n", what, detail.c_str());
  std::abort();
}

int remove_one(const char* path, const struct stat*, int, struct FTW*) {
  ::chmod(path, 0700);
  return ::remove(path);
}

void remove_tree(const std::string& path) {
  ::chmod(path.c_str(), 0700);
  ::nftw(path.c_str(), remove_one, 64, FTW_DEPTH | FTW_PHYS);
}

// Every object strictly under the root but outside "dest", as
// "path mode size" lines.
void list_outside(const std::string& root, const std::string& relative, std::string& out) {
  const std::string full = relative.empty() ? root : root + "/" + relative;
  struct stat st;
  if (::lstat(full.c_str(), &st) != 0) return;
  out += relative + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + "\n";
  if (!S_ISDIR(st.st_mode)) return;
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(full.c_str())) {
    while (dirent* item = ::readdir(dir)) names.emplace_back(item->d_name);
    ::closedir(dir);
  }
  for (const std::string& name : names) {
    if (name == "." || name == "..") continue;
    if (relative.empty() && name == "dest") continue;
    list_outside(root, relative.empty() ? name : relative + "/" + name, out);
  }
}

// The kernel's own resolution of the output path must stay inside the base:
// every part after the base but the last is a real directory, not a link.
void check_output_path(const std::string& base, const std::string& path) {
  if (path != base && path.rfind(base + "/", 0) != 0) violation("output path outside base", path);
  std::string prefix = base;
  size_t start = base.size() + 1;
  while (start < path.size()) {
    const size_t end = path.find('/', start);
    if (end == std::string::npos) break;
    const std::string part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") violation("unexpected part", path);
    prefix += "/" + part;
    struct stat st;
    if (::lstat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) violation("prefix not a real directory", path);
    start = end + 1;
  }
}

struct Reader {
  const uint8_t* data;
  size_t size;
  bool byte(uint8_t* out) {
    if (size == 0) return false;
    *out = *data++;
    --size;
    return true;
  }
  bool text(std::string* out) {
    uint8_t len = 0;
    if (!byte(&len)) return false;
    len &= 0x3F;
    if (len > size) len = static_cast<uint8_t>(size);
    out->assign(reinterpret_cast<const char*>(data), len);
    data += len;
    size -= len;
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char pattern[] = "/tmp/zipextract-fuzz-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 0;
  char resolved[PATH_MAX];
  if (::realpath(pattern, resolved) == nullptr) return 0;
  const std::string root = resolved;
  const std::string base = root + "/dest";
  const std::string outside = root + "/outside";
  ::mkdir(base.c_str(), 0755);
  ::mkdir(outside.c_str(), 0755);
  if (FILE* f = std::fopen((outside + "/keep").c_str(), "w")) std::fclose(f);
  ::symlink(outside.c_str(), (root + "/exit").c_str());
  std::string before;
  list_outside(root, "", before);

  auto walker_result = PathWalker::open(base);
  if (walker_result.ok()) {
    PathWalker walker = std::move(walker_result).value();
    Reader in{data, size};
    for (size_t record = 0; record < kMaxRecords; ++record) {
      uint8_t kind = 0;
      uint8_t flags = 0;
      std::string name;
      std::string target;
      if (!in.byte(&kind) || !in.text(&name) || !in.byte(&flags) || !in.text(&target)) break;
      const std::string* const prefixes[] = {nullptr, &base, &root, &outside};
      if (const std::string* prefix = prefixes[flags & 3]) target = *prefix + target;
      if (name.find('\0') != std::string::npos) continue;
      auto parts = zv::zip::splitName(name);
      if (!parts.ok()) continue;
      bool made = false;
      switch (kind % 3) {
        case 0: {
          auto file = walker.create_file(parts.value());
          made = file.ok();
          if (made && ::write(file.value().get(), "x", 1) != 1) violation("write failed", name);
          break;
        }
        case 1:
          made = walker.create_directory(parts.value()).ok();
          break;
        default: {
          auto where = walker.walk(parts.value());
          if (where.ok()) made = PathWalker::create_symlink(where.value(), target).ok();
          break;
        }
      }
      if (made) check_output_path(base, walker.output_path());
      std::string after;
      list_outside(root, "", after);
      if (after != before) violation("tree outside the destination changed", name + " -> " + target);
    }
  }
  remove_tree(root);
  return 0;
}
