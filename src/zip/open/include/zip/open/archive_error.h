// The archive subsystem's errors: an I/O error, the archive error every layer
// returns, and the record names its "Unexpected end of ..." texts use.
//
// The layers read an archive from bytes held in memory (the caller's Buffer,
// read in place) or from a file by offset (archive_file.h), so an error may
// come from the bytes or from a read. No layer touches Node-API: the binding turns
// these errors into JavaScript ones in one place (zip/archive_error_js.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "result.h"

namespace zv::zip {

// What kind of failure an error is, for programs rather than people: every
// failure the subsystem raises itself carries one, and `reason_name` turns
// it into the `reason` JavaScript sees (an operating-system failure's reason
// is its errno name instead). Failures are told apart by this tag, never by
// their text.
enum class FailureTag {
  Corrupt,              // the archive's bytes are not a readable archive
  UnsafePath,           // an entry name that would leave the destination
  UnsafeSymlink,        // a link the walk may not follow, or one leaving the destination
  Checksum,             // the data does not match its CRC-32
  UnsupportedMethod,    // a compression method this build does not decode
  Encrypted,            // an encrypted entry (no password support)
  Overlap,              // entries sharing bytes (a zip bomb)
  Limit,                // a bound of the caller's or of the module's was exceeded
  SizeMismatch,         // the data's size is not the size the directory declares
  Symlink,              // a link entry where links are refused
  EntryNotFound,        // readEntry: no entry by that name
  SourceChanged,        // the archive changed or went away while it was read
  InvalidPathArgument,  // a path with a NUL byte, which no system call takes
  ShortWrite,           // the system accepted no byte of a write
  OutOfMemory,          // a JavaScript value could not be made
  Aborted,              // the caller asked to stop
};

// The `reason` text of a tag: "ZIP_CORRUPT", ..., or the errno name a tag
// stands for ("EINVAL", "EIO", "ENOMEM"). The one mapping from tags to texts.
std::string_view reason_name(FailureTag tag);

// An I/O error: either one the operating system reported (errno) or one this
// subsystem raises itself with a fixed text ("Invalid checksum", ...).
struct IoError {
  int os_error = 0;                      // errno, 0 for the subsystem's own errors
  std::string message;                   // the subsystem's own text when os_error == 0
  FailureTag tag = FailureTag::Corrupt;  // the subsystem's own errors only
  // The system call that failed and the path it was given, as Node's fs
  // errors name them; empty when the failing site does not say.
  std::string syscall;
  std::string path;

  static IoError from_errno(int error_number);
  static IoError from_errno(int error_number, std::string syscall, std::string path);
  static IoError custom(std::string text, FailureTag tag);
  // "No such file or directory (os error 2)" for OS errors, else the message.
  std::string text() const;
};

class ArchiveError {
 public:
  enum class Kind { IoFailure, Malformed, Unsupported, EntryNotFound, WrongPassword, MethodUnsupported, Aborted };

  static ArchiveError io(IoError error);
  static ArchiveError malformed(std::string text, FailureTag tag = FailureTag::Corrupt);
  static ArchiveError unsupported(std::string text, FailureTag tag);
  static ArchiveError entry_not_found();
  static ArchiveError wrong_password();
  static ArchiveError method_unsupported(uint16_t method);
  // The caller asked the extraction to stop (promise forms with a signal).
  static ArchiveError aborted();

  Kind kind() const { return kind_; }
  // Refusals the caller's options make (a limit, exactSizes, a link policy)
  // keep the kind and text of the failure they ride on and take their own tag.
  ArchiveError&& with_tag(FailureTag tag) && {
    tag_ = tag;
    return std::move(*this);
  }
  // The payload text: the I/O error's text, or the Malformed/Unsupported text.
  const std::string& text() const { return text_; }
  uint16_t method() const { return method_; }
  FailureTag tag() const { return tag_; }
  // What JavaScript sees as `reason`: the errno name ("ENOENT") for an
  // operating-system failure, else the tag's name ("ZIP_CHECKSUM").
  std::string_view reason() const;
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
  ArchiveError(Kind kind, FailureTag tag, std::string text, uint16_t method = 0)
      : kind_(kind), tag_(tag), text_(std::move(text)), method_(method) {}
  Kind kind_;
  FailureTag tag_;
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

}  // namespace zv::zip
