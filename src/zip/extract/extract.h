// Extraction, the extract layer's one public header: every entry of an
// opened archive written under a destination directory.
#pragma once

#include <string_view>

#include "zip/decode/decode.h"

namespace zv::zip {

// Writes every entry under destination_path (bytes, UTF-8).
ArchiveResult<Unit> extractAll(OpenedArchive& archive, std::string_view destination_path);

}  // namespace zv::zip
