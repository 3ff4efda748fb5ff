// Turning an entry name, a symbolic-link target or the base directory into a
// list of plain path parts.
//
// Archives are written on many systems, so a name may carry a Windows prefix
// (drive, UNC share, device or verbatim form) and either separator. The parts
// returned are what remains after the prefix is dropped and "." / ".." are
// resolved lexically; none of them is empty, ".", ".." or contains "/" or "\",
// so joining them under a directory can never leave that directory by name.
#pragma once

#include <string_view>
#include <vector>

#include "result.h"

namespace zv::zip {

enum class SplitFailure {
  InvalidUtf8,  // the text is not valid UTF-8
  EscapesRoot,  // a ".." with nothing left to remove
};

// The parts point into `text`, which must outlive them.
using NameParts = std::vector<std::string_view>;

Result<NameParts, SplitFailure> splitName(std::string_view text);

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_utf8_text(std::string_view text);

}  // namespace zv::zip
