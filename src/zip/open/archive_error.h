// The archive subsystem's errors: an I/O error, the archive error every layer
// returns, and the record names its "Unexpected end of ..." texts use.
//
// Everything in src/zip works over bytes held in memory (the caller's Buffer,
// read in place); nothing in it touches Node-API except binding.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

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

  // Why an extraction the archive itself did not break was refused, for
  // callers that tell refusals apart without reading texts: a limit the
  // caller set, a size that did not match its declaration (exactSizes), a
  // link where links are refused, a link leading out of the destination.
  // None for every other failure; never part of the display text.
  enum class Refusal { None, Limit, SizeMismatch, Symlink, UnsafeSymlink };

  Kind kind() const { return kind_; }
  Refusal refusal() const { return refusal_; }
  ArchiveError&& with_refusal(Refusal refusal) && {
    refusal_ = refusal;
    return std::move(*this);
  }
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
  Refusal refusal_ = Refusal::None;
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
