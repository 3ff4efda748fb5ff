// An opened archive as a listing: every entry in directory order, with what
// extraction would refuse it for, judged from the archive alone.
#pragma once

#include <vector>

#include "zip/extract/entry_refusal.h"

namespace zv::zip {

std::vector<ListedEntry> list_archive(OpenedArchive& archive, LinkJudgement links);

}  // namespace zv::zip
