// An archive that lives in a file: read by offset through one window, and
// opened without loading it whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "result.h"
#include "zip/open/archive_error.h"
#include "zip/open/entry_table.h"

namespace zv::zip {

// An archive file read by offset through one read-ahead window. Extraction
// reads local headers and entry data in archive order, so one read serves
// many small entries. Not for concurrent use: a thread of its own takes
// another_reader.
class ArchiveFile {
 public:
  static constexpr size_t kWindowBytes = 256 * 1024;
  // The window for reading local headers alone, as opening does: entries
  // close together share one read, and a large entry costs no more than this.
  static constexpr size_t kHeaderWindowBytes = 4096;
  ArchiveFile(int fd, std::string path, size_t window_bytes = kWindowBytes);
  // A reader of the same descriptor (the one opened and checked, never the
  // path opened again) with a window of its own. pread keeps no shared file
  // offset, so readers on different threads never disturb each other; the
  // descriptor is closed with the last of them.
  static std::shared_ptr<ArchiveFile> another_reader(std::shared_ptr<ArchiveFile> file,
                                                     size_t window_bytes = kWindowBytes);
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  ~ArchiveFile();

  // The bytes from `position`: min(wanted, the window's size) of them, fewer
  // only where the file ends. The view is valid until the next call.
  Result<std::pair<const uint8_t*, size_t>, IoError> view(uint64_t position, size_t wanted);
  // The same, except that what the window already holds from `position` is
  // served as it is, even when it is fewer than `wanted` bytes: a piece
  // shorter than asked does not mean the file ends; an empty one does. A
  // copy that takes its pieces as they come never reads a byte twice.
  Result<std::pair<const uint8_t*, size_t>, IoError> view_some(uint64_t position, size_t wanted);
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
  std::shared_ptr<ArchiveFile> owner_;  // set for another_reader: owns fd_
  size_t window_bytes_;
  std::unique_ptr<uint8_t[]> window_;
  uint64_t window_start_ = 0;
  size_t window_len_ = 0;
};

// Opens the archive in the file at `path` without loading it whole: the end
// records and the central directory are read through a read-only mapping that
// is gone before the local headers are read by offset for the overlap check,
// entry data later by offset too. The results and texts are those of
// openArchive over the file's bytes.
ArchiveResult<OpenedArchive> open_archive_file(const std::string& path);

}  // namespace zv::zip
