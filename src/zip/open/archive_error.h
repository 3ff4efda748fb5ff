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

#include "result.h"

namespace zv::zip {

// An I/O error: either one the operating system reported (errno) or one this
// subsystem raises itself with a fixed text ("Invalid checksum", ...).
struct IoError {
  int os_error = 0;     // errno, 0 for the subsystem's own errors
  std::string message;  // the subsystem's own text when os_error == 0

  static IoError from_errno(int error_number);
  static IoError custom(std::string text);
  // "No such file or directory (os error 2)" for OS errors, else the message.
  std::string text() const;
};

class ArchiveError {
 public:
  enum class Kind { IoFailure, Malformed, Unsupported, EntryNotFound, WrongPassword, MethodUnsupported };

  static ArchiveError io(IoError error);
  static ArchiveError malformed(std::string text);
  static ArchiveError unsupported(std::string text);
  static ArchiveError entry_not_found();
  static ArchiveError wrong_password();
  static ArchiveError method_unsupported(uint16_t method);

  Kind kind() const { return kind_; }
  // The payload text: the I/O error's text, or the Malformed/Unsupported text.
  const std::string& text() const { return text_; }
  uint16_t method() const { return method_; }
  // "i/o error: ...", "invalid Zip archive: ...", "unsupported Zip archive: ...",
  // "specified file not found in archive", "provided password is incorrect",
  // "compression method not supported: N".
  std::string display() const;

 private:
  ArchiveError(Kind kind, std::string text, uint16_t method = 0)
      : kind_(kind), text_(std::move(text)), method_(method) {}
  Kind kind_;
  std::string text_;
  uint16_t method_;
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
