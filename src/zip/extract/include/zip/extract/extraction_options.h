// What a caller may ask of one extraction beyond the destination: limits on
// what the archive may make it write, and what becomes of symbolic links.
// The defaults are the unlimited extraction that writes every link as stored.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace zv::zip {

enum class SymlinkPolicy {
  Create,  // every link written as stored
  Inside,  // a link only when its target stays inside the destination; any other fails
  Skip,    // no link written; the entry is reported as skipped
  Refuse,  // an archive with a link entry fails before anything is written
};

struct ExtractionOptions {
  // Each bound is checked against what the directory declares before anything
  // is written, and against the decoded bytes as they come.
  std::optional<uint64_t> max_entries;
  std::optional<uint64_t> max_entry_bytes;
  std::optional<uint64_t> max_total_bytes;
  // An entry must decode to exactly the size it declares.
  bool exact_sizes = false;
  SymlinkPolicy symlinks = SymlinkPolicy::Create;
  // Leading parts dropped from every entry's name once it is split; an entry
  // left with no parts is passed by as if the archive did not hold it.
  uint64_t strip_components = 0;
  // By index in the entry table of the archive being extracted: the entries
  // to write (the caller's filter decided). Empty: every entry. The others
  // are neither decoded nor counted by the limits.
  std::vector<bool> selected;
};

}  // namespace zv::zip
