// The filesystem floor of the ZIP extraction benchmark: a tree written from
// memory on one thread, the least an extractor can do (no archive, no
// decoding, no checks): every directory made, every file created with
// open(O_CREAT|O_EXCL), written in one write and closed. Nothing here shares
// code with zarvik.
//
// Usage: zip_write_floor TREE DEST
// Reads every file under TREE into memory, then times writing the same tree
// under DEST (which must not exist) and prints "write-s <seconds> <files>".
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Item {
  std::string relative;
  bool directory = false;
  std::string content;
};

[[noreturn]] void die(const char* what, const std::string& path) {
  std::fprintf(stderr, "zip_write_floor: %s: %s\n", what, path.c_str());
  std::exit(1);
}

std::string read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("cannot open", path);
  std::string out;
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) die("cannot read", path);
    if (n == 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Directories before what they hold, in directory order.
void load(const std::string& root, const std::string& relative, std::vector<Item>& out) {
  const std::string full = relative.empty() ? root : root + "/" + relative;
  DIR* dir = ::opendir(full.c_str());
  if (dir == nullptr) die("cannot list", full);
  std::vector<std::string> names;
  while (dirent* item = ::readdir(dir)) {
    const std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    const std::string child = relative.empty() ? name : relative + "/" + name;
    struct stat st;
    if (::lstat((root + "/" + child).c_str(), &st) != 0) die("cannot stat", child);
    if (S_ISDIR(st.st_mode)) {
      out.push_back(Item{child, true, {}});
      load(root, child, out);
    } else if (S_ISREG(st.st_mode)) {
      out.push_back(Item{child, false, read_file(root + "/" + child)});
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zip_write_floor TREE DEST\n");
    return 2;
  }
  const std::string tree = argv[1];
  const std::string dest = argv[2];
  std::vector<Item> items;
  load(tree, "", items);
  const auto start = std::chrono::steady_clock::now();
  if (::mkdir(dest.c_str(), 0777) != 0) die("cannot make", dest);
  size_t files = 0;
  for (const Item& item : items) {
    const std::string path = dest + "/" + item.relative;
    if (item.directory) {
      if (::mkdir(path.c_str(), 0777) != 0) die("cannot make", path);
      continue;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) die("cannot create", path);
    if (!item.content.empty() &&
        ::write(fd, item.content.data(), item.content.size()) != static_cast<ssize_t>(item.content.size())) {
      die("cannot write", path);
    }
    if (::close(fd) != 0) die("cannot close", path);
    ++files;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("write-s %.4f %zu\n", seconds, files);
  return 0;
}
