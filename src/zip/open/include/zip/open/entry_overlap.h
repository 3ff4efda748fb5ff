// Refusing archives whose entries share bytes.
//
// A legitimate archive stores each entry's local header and data once, one
// after another. Central records that point into another entry's bytes let a
// small archive expand many times over (one compressed stream written out
// once per record: the "overlapping" zip bomb), so such archives are refused
// before anything is written.
#pragma once

#include "zip/open/archive_error.h"
#include "zip/open/entry_table.h"

namespace zv::zip {

// Fails with Malformed when the local header and data of one entry of the
// final entry table overlap those of another. An entry whose local header
// can not be read is left out: it never produces output, and opening it
// fails with its own error. O(n) for an archive whose records are in
// position order (every archive a tool writes), O(n log n) otherwise. An
// archive in a file has its local headers read through `file` when given.
ArchiveResult<Unit> refuse_overlapping_entries(const OpenedArchive& archive, ArchiveFile* file = nullptr);

}  // namespace zv::zip
