// The archive subsystem's shared vocabulary: its error type, the entry table
// that opening produces, and the entry points that the JavaScript class calls.
//
// Everything here works over bytes held in memory (the caller's Buffer, read in
// place); nothing in src/zip touches Node-API except binding.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "result.h"

namespace zv::zip {

// An I/O error: either one the operating system reported (errno) or one this
// subsystem raises itself with a fixed text ("Invalid checksum", ...).
struct IoError {
  int os_error = 0;     // errno, 0 for the subsystem's own errors
  std::string message;  // the subsystem's own text when os_error == 0
  // The system call that failed and the path it was given, as Node's fs
  // errors name them; empty when the failing site does not say.
  std::string syscall;
  std::string path;

  static IoError from_errno(int error_number);
  static IoError from_errno(int error_number, std::string syscall, std::string path);
  static IoError custom(std::string text);
  // "No such file or directory (os error 2)" for OS errors, else the message.
  std::string text() const;
};

class ArchiveError {
 public:
  enum class Kind { IoFailure, Malformed, Unsupported, EntryNotFound, WrongPassword, MethodUnsupported, Aborted };

  static ArchiveError io(IoError error);
  static ArchiveError malformed(std::string text);
  static ArchiveError unsupported(std::string text);
  static ArchiveError entry_not_found();
  static ArchiveError wrong_password();
  static ArchiveError method_unsupported(uint16_t method);
  // The caller asked the extraction to stop (promise forms with a signal).
  static ArchiveError aborted();

  Kind kind() const { return kind_; }
  // The payload text: the I/O error's text, or the Malformed/Unsupported text.
  const std::string& text() const { return text_; }
  uint16_t method() const { return method_; }
  // "i/o error: ...", "invalid Zip archive: ...", "unsupported Zip archive: ...",
  // "specified file not found in archive", "provided password is incorrect",
  // "compression method not supported: N".
  std::string display() const;

  // Details that go with the error to JavaScript but never into its text:
  // the entry being extracted, and for an operating-system failure its
  // errno, system call and path.
  const std::string& entry() const { return entry_; }
  bool has_entry() const { return has_entry_; }
  int os_error() const { return os_error_; }
  const std::string& syscall() const { return syscall_; }
  const std::string& path() const { return path_; }
  ArchiveError&& with_entry(std::string name) && {
    if (!has_entry_) {
      entry_ = std::move(name);
      has_entry_ = true;
    }
    return std::move(*this);
  }
  // Fills the system call and path where the failing site left them out.
  ArchiveError&& with_default_os_detail(std::string_view syscall, std::string_view path) && {
    if (os_error_ != 0) {
      if (syscall_.empty()) syscall_ = syscall;
      if (path_.empty()) path_ = path;
    }
    return std::move(*this);
  }

 private:
  ArchiveError(Kind kind, std::string text, uint16_t method = 0)
      : kind_(kind), text_(std::move(text)), method_(method) {}
  Kind kind_;
  std::string text_;
  uint16_t method_;
  std::string entry_;
  bool has_entry_ = false;
  int os_error_ = 0;
  std::string syscall_;
  std::string path_;
};

// The record names used in "Unexpected end of <record>" texts, one per kind.
inline constexpr std::string_view kEndRecordId = "EOCD";
inline constexpr std::string_view kZip64LocatorId = "EOCD64 locator";
inline constexpr std::string_view kZip64EndRecordId = "EOCD64";
inline constexpr std::string_view kCentralHeaderId = "CDFH";
inline constexpr std::string_view kLocalHeaderId = "LFH";

template <typename T>
using ArchiveResult = Result<T, ArchiveError>;

enum class MethodKind { Stored, Deflate, Deflate64, BZip2, Lzma, Zstd, Xz, Ppmd, Aes, Unsupported };

// Raw APPNOTE method number to kind: 0, 8, 9, 12, 14, 93, 95, 98, 99; others Unsupported.
MethodKind method_kind_of(uint16_t raw);

struct DosDateTime {
  uint16_t date = 0;
  uint16_t time = 0;
};

struct AesInfo {
  uint8_t strength = 0;        // 1, 2, 3 = 128, 192, 256-bit keys
  uint16_t vendor_version = 0; // 1 (AE-1) or 2 (AE-2)
  uint16_t real_method = 0;
};

struct EntryRecord {
  std::string name;            // decoded (UTF-8 text)
  std::string raw_name;        // bytes as stored
  std::string comment;         // decoded
  uint8_t creator_system = 0;  // 0 DOS, 3 Unix, 255 unknown (version-made-by high byte >= 20)
  uint8_t creator_version = 0;
  bool encrypted = false;        // general purpose bit 0
  bool data_descriptor = false;  // bit 3
  bool utf8_names = false;       // bit 11, or set by a Unicode Path field
  bool has_eos_marker = false;   // bit 1 (meaningful for LZMA)
  MethodKind method = MethodKind::Stored;
  uint16_t method_raw = 0;
  std::optional<DosDateTime> modified;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t local_header_position = 0;  // absolute: stored value + archive offset
  uint32_t external_attributes = 0;
  std::optional<AesInfo> aes;
  bool large_file = false;
  std::optional<uint64_t> data_start;  // filled on first use by openEntry
};

// An archive file read by offset through one read-ahead window. Extraction
// reads local headers and entry data in archive order, so one read serves
// many small entries. Not for concurrent use.
class ArchiveFile {
 public:
  static constexpr size_t kWindowBytes = 256 * 1024;
  ArchiveFile(int fd, std::string path);
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  ~ArchiveFile();

  // The bytes from `position`: min(wanted, kWindowBytes) of them, fewer only
  // where the file ends. The view is valid until the next call.
  Result<std::pair<const uint8_t*, size_t>, IoError> view(uint64_t position, size_t wanted);
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
  std::unique_ptr<uint8_t[]> window_;
  uint64_t window_start_ = 0;
  size_t window_len_ = 0;
};

struct OpenedArchive {
  // The archive's bytes: either the caller's buffer (not a copy), or, for an
  // archive opened from a file, null and read by offset from source_file.
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  std::shared_ptr<ArchiveFile> source_file;
  uint64_t archive_offset = 0;
  uint64_t directory_start = 0;
  // Central-directory order; one record per distinct decoded name (a later
  // duplicate replaces the earlier record in the earlier record's place).
  std::vector<EntryRecord> entries;
  std::string comment;
  std::string zip64_extensible_data;
};

// Opens the archive held in bytes[0, size). No side effects; the result points
// into the caller's bytes, which must outlive it.
ArchiveResult<OpenedArchive> openArchive(const uint8_t* bytes, size_t size);

// Opens the archive in the file at `path` without loading it whole: the end
// records and the central directory are read through a read-only mapping that
// is gone when this returns, entry data later by offset. The results and
// texts are those of openArchive over the file's bytes. Defined in
// archive_file.cpp.
ArchiveResult<OpenedArchive> openArchiveFile(const std::string& path);

// Told what an extraction does as it goes; may stop it between chunks.
class ExtractionObserver {
 public:
  virtual ~ExtractionObserver() = default;
  // Checked before every entry and every chunk of file data.
  virtual bool stop_requested() = 0;
  // An entry is about to be written. `kind` is 0 file, 1 directory, 2 symlink.
  virtual void entry_started(const EntryRecord& record, int kind) = 0;
};

// Writes every entry under destination_path (bytes, UTF-8). Defined in extract.cpp.
ArchiveResult<Unit> extractAll(OpenedArchive& archive, std::string_view destination_path,
                               ExtractionObserver* observer = nullptr);

}  // namespace zv::zip
