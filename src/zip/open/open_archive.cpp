// openArchive: the end search, the central directory and the entry table.
//
// The outer loop: search for end records below a limit that starts at the
// buffer's end; if the directory an end record describes cannot be read, the
// record is abandoned and the search continues below it. Only the end search
// reports errors; a damaged directory just means "keep looking".
#include <string>
#include <string_view>
#include <unordered_map>

#include "zip/open/central_directory.h"
#include "zip/open/end_records.h"
#include "zip/open/entry_overlap.h"
#include "zip/open/open_archive.h"

namespace zv::zip {
namespace {

// Insertion-ordered by first appearance, one record per decoded name: a later
// header with the same name replaces the earlier record in its place.
std::vector<EntryRecord> build_entry_table(std::vector<EntryRecord> records) {
  // Names are looked at in place: most archives repeat none, and then the
  // records are the table as they stand, neither copied nor moved.
  std::unordered_map<std::string_view, size_t> first_by_name;
  first_by_name.reserve(records.size());
  bool repeated = false;
  for (size_t at = 0; at < records.size(); ++at) {
    if (!first_by_name.try_emplace(records[at].name, at).second) repeated = true;
  }
  if (!repeated) return records;
  std::vector<size_t> slot_of(records.size());
  size_t slots = 0;
  for (size_t at = 0; at < records.size(); ++at) {
    const size_t first = first_by_name.at(records[at].name);
    slot_of[at] = first == at ? slots++ : slot_of[first];
  }
  first_by_name.clear();  // its views die with the moves below
  std::vector<EntryRecord> table(slots);
  for (size_t at = 0; at < records.size(); ++at) table[slot_of[at]] = std::move(records[at]);
  return table;
}

}  // namespace

ArchiveResult<OpenedArchive> openArchive(const uint8_t* bytes, size_t size, LifetimeRead* steps) {
  ZV_ASSIGN_OR_RETURN(OpenedArchive archive, open_entry_table(bytes, size, steps));
  // Checked on the final table: a record replaced by a later one of the
  // same name is never read, so it shares bytes with nothing.
  ZV_TRY(refuse_overlapping_entries(archive));
  return archive;
}

ArchiveResult<OpenedArchive> open_entry_table(const uint8_t* bytes, size_t size, LifetimeRead* steps) {
  EndRecordSearch end_search(bytes, size);
  CentralDirectoryReader directory_reader(bytes, size, steps);
  size_t search_end = size;
  // Terminates: each round lowers search_end to the candidate it abandons.
  for (;;) {
    ZV_ASSIGN_OR_RETURN(const EndLocation location, end_search.find(search_end));
    auto directory = directory_reader.read(location);
    if (!directory.ok()) {
      if (directory_reader.memory_gone())
        return fail(ArchiveError::io(IoError::custom(kArchiveMemoryGoneText, FailureTag::SourceChanged)));
      search_end = location.end_record_position;
      continue;
    }
    OpenedArchive archive;
    archive.bytes = bytes;
    archive.size = size;
    archive.archive_offset = location.archive_offset;
    archive.directory_start = directory->directory_start;
    archive.entries = build_entry_table(std::move(directory->records));
    archive.comment.assign(location.comment);
    archive.zip64_extensible_data.assign(location.zip64_extensible_data);
    return archive;
  }
}

}  // namespace zv::zip
