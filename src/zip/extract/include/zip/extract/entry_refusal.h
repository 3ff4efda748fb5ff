// What extraction would refuse an entry for, judged from the archive alone:
// the listing's `refused`. What the destination already holds (links,
// files in the way) can refuse more when the archive is extracted.
#pragma once

#include <cstddef>
#include <optional>

#include "zip/decode/decode.h"

namespace zv::zip {

// How link entries are judged: as extraction takes them by default (a link
// entry is written whatever its target), or as under `symlinks: 'inside'`,
// where a link whose target leaves the destination is refused.
enum class LinkJudgement { kAsWritten, kTargetInside };

// The failure extraction would end with at entry `index`, or nothing: an
// unsafe name; under kTargetInside, a relative link target that climbs out
// of the destination by its parts (and the failures of reading that target).
// An absolute target depends on where the destination is, so it is left to
// extraction.
std::optional<ArchiveError> entry_refusal(OpenedArchive& archive, size_t index, LinkJudgement links);

}  // namespace zv::zip
