// Fuzzes the path walk with sequences of entries (file, directory or link,
// with a name and, for links, a target) against a fresh scratch tree, and
// checks after every entry that nothing outside the destination changed and
// that the output path resolves inside it without passing through a link.
// The same entries also go through a path-string walk of the same rules
// (path_walk_reference.h) on a twin tree: results, messages and the trees
// themselves must stay identical.
//
// Input: records of [kind byte][name length byte][name tokens][target flags
// byte][target length byte][target tokens] (see Reader::text). The low two bits of the target flags put the
// destination's, the scratch root's or the outside directory's canonical path
// (or nothing) in front of the target, so that absolute links that point
// into, beside and out of the destination are all common.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "path_walk_reference.h"
#include "scratch_dir.h"
#include "zip/extract/path_walk.h"
#include "zip/extract/split_name.h"

namespace {

using zv::test_support::ScratchDir;
using zv::zip::NameParts;
using zv::zip::PathWalker;

constexpr size_t kMaxRecords = 24;

[[noreturn]] void violation(const char* what, const std::string& detail) {
  std::fprintf(stderr, "path walk violation: %s: %s\n", what, detail.c_str());
  std::abort();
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

// The whole tree under `root`, link targets with the root spelled "<root>",
// so that twin trees under different roots compare equal.
void list_tree(const std::string& root, const std::string& relative, std::string& out) {
  const std::string full = relative.empty() ? root : root + "/" + relative;
  struct stat st;
  if (::lstat(full.c_str(), &st) != 0) return;
  out += relative + " " + std::to_string(st.st_mode) + " ";
  if (S_ISLNK(st.st_mode)) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(full.c_str(), buffer, sizeof buffer);
    std::string target(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    for (size_t at = target.find(root); at != std::string::npos; at = target.find(root, at + 6)) {
      target.replace(at, root.size(), "<root>");
    }
    out += target;
  } else if (!S_ISDIR(st.st_mode)) {
    out += std::to_string(st.st_size);
  }
  out += "\n";
  if (!S_ISDIR(st.st_mode)) return;
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(full.c_str())) {
    while (dirent* item = ::readdir(dir)) names.emplace_back(item->d_name);
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (name == "." || name == "..") continue;
    list_tree(root, relative.empty() ? name : relative + "/" + name, out);
  }
}

// A scratch directory (removed with everything in it when the input is
// done) holding the destination, an outside directory and a link to it.
struct ScratchRoot {
  std::unique_ptr<ScratchDir> dir;
  std::string root, base, outside;
  bool make() {
    try {
      dir = std::make_unique<ScratchDir>("zipextract-fuzz");
    } catch (const std::exception&) {
      return false;
    }
    root = dir->path();
    base = root + "/dest";
    outside = root + "/outside";
    ::mkdir(base.c_str(), 0755);
    ::mkdir(outside.c_str(), 0755);
    if (FILE* f = std::fopen((outside + "/keep").c_str(), "w")) std::fclose(f);
    ::symlink(outside.c_str(), (root + "/exit").c_str());
    return true;
  }
  std::string with_prefix(uint8_t flags, const std::string& target) const {
    const std::string* const prefixes[] = {nullptr, &base, &root, &outside};
    const std::string* prefix = prefixes[flags & 3];
    return prefix ? *prefix + target : target;
  }
};

std::string display(const zv::zip::ArchiveError& error) { return error.display(); }

// The reference walk of one entry and its write; "" on success.
std::string reference_entry(zv::zip::reference::PathWalk& walk, int kind, const zv::zip::NameParts& parts,
                            const std::string& target) {
  using zv::zip::reference::os_text;
  std::string walked = walk.walk(parts);
  if (!walked.empty()) return walked;
  const std::string& path = walk.path();
  if (path.size() >= PATH_MAX) return os_text(ENAMETOOLONG);
  switch (kind) {
    case 0: {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0) return os_text(errno);
      const bool wrote = ::write(fd, "x", 1) == 1;
      ::close(fd);
      return wrote ? "" : "write failed";
    }
    case 1: return zv::zip::reference::make_owned_directory(path);
    default:
      if (target.find('\0') != std::string::npos) {
        return zv::zip::ArchiveError::io(zv::zip::IoError::custom("file name contained an unexpected NUL byte",
                                                                  zv::zip::FailureTag::InvalidPathArgument))
            .display();
      }
      return ::symlink(target.c_str(), path.c_str()) == 0 ? "" : os_text(errno);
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
  // A length byte, then that many tokens: names built from a few parts and
  // separators meet each other (and the links among them) far more often
  // than arbitrary bytes would.
  bool text(std::string* out) {
    static const char* const kTokens[16] = {"a",  "b",  "c",       "/", "/",    "\\",   "..",      ".",
                                            "C:", "//", "\\\\?\\", "d", "\xff", "dest", "outside", "e"};
    uint8_t len = 0;
    if (!byte(&len)) return false;
    len &= 0x1F;
    if (len > size) len = static_cast<uint8_t>(size);
    out->clear();
    for (uint8_t i = 0; i < len; ++i) {
      const uint8_t b = data[i];
      // High bit: the byte itself, so that any text stays reachable.
      if (b & 0x80) {
        out->push_back(static_cast<char>(b & 0x7F));
      } else {
        out->append(kTokens[b & 15]);
      }
    }
    data += len;
    size -= len;
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ScratchRoot tree;
  ScratchRoot twin;
  if (!tree.make()) return 0;
  if (!twin.make() || twin.root.size() != tree.root.size()) return 0;
  std::string before;
  list_outside(tree.root, "", before);

  auto walker_result = PathWalker::open(tree.base);
  if (walker_result.ok()) {
    PathWalker walker = std::move(walker_result).value();
    zv::zip::reference::PathWalk reference(twin.base);
    Reader in{data, size};
    for (size_t record = 0; record < kMaxRecords; ++record) {
      uint8_t kind = 0;
      uint8_t flags = 0;
      std::string name;
      std::string raw_target;
      if (!in.byte(&kind) || !in.text(&name) || !in.byte(&flags) || !in.text(&raw_target)) break;
      if (name.find('\0') != std::string::npos) continue;
      auto parts = zv::zip::splitName(name);
      if (!parts.ok()) continue;
      const std::string target = tree.with_prefix(flags, raw_target);
      std::string result;
      switch (kind % 3) {
        case 0: {
          auto file = walker.create_file(parts.value());
          if (!file.ok()) {
            result = display(file.error());
          } else if (::write(file.value().get(), "x", 1) != 1) {
            result = "write failed";
          }
          break;
        }
        case 1: {
          auto made = walker.create_directory(parts.value());
          if (!made.ok()) result = display(made.error());
          break;
        }
        default: {
          auto where = walker.walk(parts.value());
          if (!where.ok()) {
            result = display(where.error());
          } else if (auto made = PathWalker::create_symlink(where.value(), target); !made.ok()) {
            result = display(made.error());
          }
          break;
        }
      }
      if (result.empty()) check_output_path(tree.base, walker.output_path());
      std::string after;
      list_outside(tree.root, "", after);
      if (after != before) violation("tree outside the destination changed", name + " -> " + target);

      const std::string expected =
          reference_entry(reference, kind % 3, parts.value(), twin.with_prefix(flags, raw_target));
      if (result != expected) violation("differs from the path-based walk", name + ": " + result + " vs " + expected);
      if (result.empty() &&
          walker.output_path().substr(tree.root.size()) != reference.path().substr(twin.root.size())) {
        violation("output path differs", walker.output_path() + " vs " + reference.path());
      }
      std::string tree_listing;
      std::string twin_listing;
      list_tree(tree.root, "", tree_listing);
      list_tree(twin.root, "", twin_listing);
      if (tree_listing != twin_listing) violation("trees differ", name + "\n" + tree_listing + "---\n" + twin_listing);
    }
  }
  return 0;
}
