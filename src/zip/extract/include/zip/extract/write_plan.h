// Which entries of an archive several writer threads may create at once,
// judged from the entry table alone, before anything is written.
//
// An entry is planned for the writer threads only when nothing another
// entry does can change what it becomes on disk: it is a regular file
// (stored or Deflate, not encrypted) or a directory; no link entry comes
// before it; its name splits into plain parts of ASCII characters (Unicode
// folding and normalisation on a case-insensitive file system, PORTING.md,
// can join other names to it); its output path, compared with ASCII case
// folded, is no other entry's, and no other entry's path lies under it
// unless it is a directory; no part of its path is another entry's file or
// link; and its output path stays short of PATH_MAX under the destination.
// Every other entry stays with the one writer. An archive with few planned
// files (threads cost more than they save there) is planned wholly for the
// one writer.
//
// The plan decides nothing about the disk: what stands in the destination
// is looked at as the entries are written (parallel_writers.h): an entry
// that meets anything there (a collision the plan could not see, such as a
// file system's own aliases, among them) goes back to the one writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zip/extract/extraction_options.h"
#include "zip/open/open.h"

namespace zv::zip {

enum class WriteRole : uint8_t {
  Sequential,  // written by the one writer in its turn
  File,        // a file the writer threads may create
  Directory,   // a directory made in its turn, on the way of the files
};

struct PlannedEntry {
  WriteRole role = WriteRole::Sequential;
  // For a planned entry: where its parts below the destination
  // (stripComponents applied) lie in WritePlan::parts.
  uint32_t first_part = 0;
  uint32_t part_count = 0;
};

struct WritePlan {
  // By table index; empty when no entry is planned for the writer threads.
  std::vector<PlannedEntry> entries;
  // The planned entries' parts, one entry's after another's: views of the
  // entries' names, valid as long as the archive's entry table.
  std::vector<std::string_view> parts;
  size_t files = 0;  // entries planned as WriteRole::File
  bool parallel() const { return files > 0; }
  std::span<const std::string_view> parts_of(const PlannedEntry& entry) const {
    return std::span<const std::string_view>(parts).subspan(entry.first_part, entry.part_count);
  }
};

// Below this many planned files an archive stays on the one writer (unless
// the switch below says always).
inline constexpr size_t kMinParallelFiles = 16;

// `chosen` marks the entries written (by table index); `base_path_bytes` is
// the length of the destination's canonical path.
WritePlan plan_writes(const OpenedArchive& archive, const std::vector<bool>& chosen, const ExtractionOptions& options,
                      size_t base_path_bytes);

// Process-wide: Auto plans as above; Always plans archives of any size (for
// tests, so that small archives exercise the writer threads); Off plans
// nothing. The trees and errors are the same in every mode.
enum class ParallelWritersMode : uint8_t { Off, Auto, Always };
void set_parallel_writers_mode(ParallelWritersMode mode);
ParallelWritersMode parallel_writers_mode();

}  // namespace zv::zip
