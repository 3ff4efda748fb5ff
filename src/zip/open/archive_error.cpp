// The archive subsystem's error values and their display texts.
#include <string>

#include "os_error.h"
#include "zip/open/archive_error.h"

namespace zv::zip {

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

std::string IoError::text() const { return os_error != 0 ? os_error_text(os_error) : message; }

ArchiveError ArchiveError::io(IoError error) {
  ArchiveError result(Kind::IoFailure, error.text());
  result.os_error_ = error.os_error;
  result.syscall_ = std::move(error.syscall);
  result.path_ = std::move(error.path);
  return result;
}
ArchiveError ArchiveError::aborted() { return ArchiveError(Kind::Aborted, "The operation was aborted"); }
ArchiveError ArchiveError::malformed(std::string text) { return ArchiveError(Kind::Malformed, std::move(text)); }
ArchiveError ArchiveError::unsupported(std::string text) { return ArchiveError(Kind::Unsupported, std::move(text)); }
ArchiveError ArchiveError::entry_not_found() { return ArchiveError(Kind::EntryNotFound, {}); }
ArchiveError ArchiveError::wrong_password() { return ArchiveError(Kind::WrongPassword, {}); }
ArchiveError ArchiveError::method_unsupported(uint16_t method) {
  return ArchiveError(Kind::MethodUnsupported, {}, method);
}

std::string ArchiveError::display() const {
  switch (kind_) {
    case Kind::IoFailure: return "i/o error: " + text_;
    case Kind::Malformed: return "invalid Zip archive: " + text_;
    case Kind::Unsupported: return "unsupported Zip archive: " + text_;
    case Kind::EntryNotFound: return "specified file not found in archive";
    case Kind::WrongPassword: return "provided password is incorrect";
    case Kind::MethodUnsupported: return "compression method not supported: " + std::to_string(method_);
    case Kind::Aborted: return text_;
  }
  return text_;
}

}  // namespace zv::zip
