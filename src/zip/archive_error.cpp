// The archive subsystem's error values and their display texts, and the
// mapping of APPNOTE method numbers to the methods this reader knows.
#include <cstring>
#include <string>

#include "zip/archive.h"

namespace zv::zip {
namespace {

// strerror_r comes in two shapes: the XSI one returns int and fills the
// buffer, the GNU one returns a pointer that may or may not be the buffer.
// Overloads on the return type pick whichever this libc provides.
[[maybe_unused]] const char* strerror_text(int status, const char* buffer) {
  // A nonzero status means the buffer cannot be relied on, so null is returned and describe_errno
  // falls back to its "Unknown error" wording.
  return status == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* strerror_text(const char* text, const char*) { return text; }

// Ends with the number whatever the libc says: on Linux, 2 gives "No such file or directory (os
// error 2)".
std::string describe_errno(int error_number) {
  char buffer[256] = {};
  const char* text = strerror_text(strerror_r(error_number, buffer, sizeof buffer), buffer);
  std::string description = text != nullptr && *text != '\0'
                                ? std::string(text)
                                : "Unknown error " + std::to_string(error_number);
  return description + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace

// Leaves message empty, because text() builds the wording from os_error when it is asked.
IoError IoError::from_errno(int error_number) {
  IoError error;
  error.os_error = error_number;
  return error;
}

IoError IoError::from_errno(int error_number, std::string syscall, std::string path) {
  IoError error;
  error.os_error = error_number;
  error.syscall = std::move(syscall);
  error.path = std::move(path);
  return error;
}

IoError IoError::custom(std::string text) {
  IoError error;
  error.message = std::move(text);
  return error;
}

// Zero in os_error is the mark of a custom error, and only then is message used.
std::string IoError::text() const {
  return os_error != 0 ? describe_errno(os_error) : message;
}

// The text is rendered here, once, while the number, syscall and path are kept apart so that the
// JavaScript error can expose them as properties.
ArchiveError ArchiveError::io(IoError error) {
  ArchiveError result(Kind::IoFailure, error.text());
  result.os_error_ = error.os_error;
  result.syscall_ = std::move(error.syscall);
  result.path_ = std::move(error.path);
  return result;
}
ArchiveError ArchiveError::aborted() { return ArchiveError(Kind::Aborted, "The operation was aborted"); }
ArchiveError ArchiveError::malformed(std::string text) { return ArchiveError(Kind::Malformed, std::move(text)); }
ArchiveError ArchiveError::unsupported(std::string text) {
  return ArchiveError(Kind::Unsupported, std::move(text));
}
// This kind and the two below carry no text of their own; display() supplies the wording.
ArchiveError ArchiveError::entry_not_found() { return ArchiveError(Kind::EntryNotFound, {}); }
ArchiveError ArchiveError::wrong_password() { return ArchiveError(Kind::WrongPassword, {}); }
ArchiveError ArchiveError::method_unsupported(uint16_t method) {
  return ArchiveError(Kind::MethodUnsupported, {}, method);
}

// Adds the prefix for each kind: malformed("bad header") reads "invalid Zip archive: bad header".
// An abort is shown without one. The return after the switch covers a value outside the
// enumerators.
std::string ArchiveError::display() const {
  switch (kind_) {
    case Kind::IoFailure:
      return "i/o error: " + text_;
    case Kind::Malformed:
      return "invalid Zip archive: " + text_;
    case Kind::Unsupported:
      return "unsupported Zip archive: " + text_;
    case Kind::EntryNotFound:
      return "specified file not found in archive";
    case Kind::WrongPassword:
      return "provided password is incorrect";
    case Kind::MethodUnsupported:
      return "compression method not supported: " + std::to_string(method_);
    case Kind::Aborted:
      return text_;
  }
  return text_;
}

// Numbers not listed map to Unsupported rather than failing, so an archive holding such an entry
// can still be described. 99 marks AES encryption, not a compressor.
MethodKind method_kind_of(uint16_t raw) {
  switch (raw) {
    case 0: return MethodKind::Stored;
    case 8: return MethodKind::Deflate;
    case 9: return MethodKind::Deflate64;
    case 12: return MethodKind::BZip2;
    case 14: return MethodKind::Lzma;
    case 93: return MethodKind::Zstd;
    case 95: return MethodKind::Xz;
    case 98: return MethodKind::Ppmd;
    case 99: return MethodKind::Aes;
    default: return MethodKind::Unsupported;
  }
}

}  // namespace zv::zip
