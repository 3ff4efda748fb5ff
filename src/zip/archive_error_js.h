// How an archive failure reaches JavaScript: the one conversion of an
// ArchiveError into the module error that ZipReader's methods throw, the
// promise forms reject with and the entry streams emit.
#pragma once

#include "module_error.h"
#include "zip/open/open.h"

namespace zv::zip {

// Which step of a call failed; its message opens with the step's words.
enum class FailureStage {
  kOpening,  // "Failed to open zip archive: "
  kReading,  // "Failed to extract zip archive: " (extracting, or reading an entry)
  kResult,   // making the call's result into JavaScript values: no words of a step
};

// A failure on its way to JavaScript: the step it belongs to, and the error.
struct ArchiveFailure {
  FailureStage stage;
  ArchiveError error;
};

// Code "InvalidArg", message the step's words and the error's display text;
// then the details, in this order: `reason` (a text), `entry` when the
// error names one, and for an operating-system failure `errno` (negated, as
// Node's fs errors carry it), `syscall` and `path` when known.
ModuleError module_error_from(const ArchiveError& error, FailureStage stage);
inline ModuleError module_error_from(const ArchiveFailure& failure) {
  return module_error_from(failure.error, failure.stage);
}

}  // namespace zv::zip
