#include "zip/archive_error_js.h"

#include <string>

namespace zv::zip {
namespace {

const char* words_of(FailureStage stage) {
  switch (stage) {
    case FailureStage::kOpening: return "Failed to open zip archive: ";
    case FailureStage::kReading: return "Failed to extract zip archive: ";
    case FailureStage::kResult: return "";
  }
  return "";
}

}  // namespace

ModuleError module_error_from(const ArchiveError& error, FailureStage stage) {
  ModuleError converted(napi_invalid_arg, words_of(stage) + error.display());
  converted.add_detail("reason", std::string(error.reason()));
  if (error.has_entry()) converted.add_detail("entry", error.entry());
  if (error.os_error() != 0) {
    converted.add_detail("errno", -static_cast<int64_t>(error.os_error()));
    if (!error.syscall().empty()) converted.add_detail("syscall", error.syscall());
    if (!error.path().empty()) converted.add_detail("path", error.path());
  }
  return converted;
}

}  // namespace zv::zip
