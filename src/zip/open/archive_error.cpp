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

IoError IoError::custom(std::string text, FailureTag tag) {
  IoError error;
  error.message = std::move(text);
  error.tag = tag;
  return error;
}

std::string_view reason_name(FailureTag tag) {
  switch (tag) {
    case FailureTag::Corrupt: return "ZIP_CORRUPT";
    case FailureTag::UnsafePath: return "ZIP_UNSAFE_PATH";
    case FailureTag::UnsafeSymlink: return "ZIP_UNSAFE_SYMLINK";
    case FailureTag::Checksum: return "ZIP_CHECKSUM";
    case FailureTag::UnsupportedMethod: return "ZIP_UNSUPPORTED_METHOD";
    case FailureTag::Encrypted: return "ZIP_ENCRYPTED";
    case FailureTag::Overlap: return "ZIP_OVERLAP";
    case FailureTag::Limit: return "ZIP_LIMIT";
    case FailureTag::SizeMismatch: return "ZIP_SIZE_MISMATCH";
    case FailureTag::Symlink: return "ZIP_SYMLINK";
    case FailureTag::EntryNotFound: return "ZIP_ENTRY_NOT_FOUND";
    case FailureTag::SourceChanged: return "ZIP_SOURCE_CHANGED";
    case FailureTag::InvalidPathArgument: return "EINVAL";
    case FailureTag::ShortWrite: return "EIO";
    case FailureTag::OutOfMemory: return "ENOMEM";
    case FailureTag::Aborted: return "ABORT_ERR";
  }
  return "ZIP_CORRUPT";
}

std::string IoError::text() const { return os_error != 0 ? os_error_text(os_error) : message; }

ArchiveError ArchiveError::io(IoError error) {
  ArchiveError result(Kind::IoFailure, error.tag, error.text());
  result.os_error_ = error.os_error;
  result.syscall_ = std::move(error.syscall);
  result.path_ = std::move(error.path);
  return result;
}
ArchiveError ArchiveError::aborted() {
  return ArchiveError(Kind::Aborted, FailureTag::Aborted, "The operation was aborted");
}
ArchiveError ArchiveError::malformed(std::string text, FailureTag tag) {
  return ArchiveError(Kind::Malformed, tag, std::move(text));
}
ArchiveError ArchiveError::unsupported(std::string text, FailureTag tag) {
  return ArchiveError(Kind::Unsupported, tag, std::move(text));
}
ArchiveError ArchiveError::entry_not_found() {
  return ArchiveError(Kind::EntryNotFound, FailureTag::EntryNotFound, {});
}
ArchiveError ArchiveError::wrong_password() { return ArchiveError(Kind::WrongPassword, FailureTag::Encrypted, {}); }
ArchiveError ArchiveError::method_unsupported(uint16_t method) {
  return ArchiveError(Kind::MethodUnsupported, FailureTag::UnsupportedMethod, {}, method);
}

std::string_view ArchiveError::reason() const { return os_error_ != 0 ? os_error_name(os_error_) : reason_name(tag_); }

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
