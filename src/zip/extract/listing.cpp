#include "zip/extract/listing.h"

#include "zip/extract/entry_refusal.h"

namespace zv::zip {

std::vector<ListedEntry> list_archive(OpenedArchive& archive, LinkJudgement links) {
  std::vector<ListedEntry> listed;
  listed.reserve(archive.entries.size());
  for (size_t index = 0; index < archive.entries.size(); ++index) {
    const EntryRecord& record = archive.entries[index];
    ListedEntry entry;
    if (auto refusal = entry_refusal(archive, index, links)) entry.refused.emplace(refusal->reason());
    entry.name = record.name;
    entry.mode = unixMode(record.external_attributes, record.creator_system);
    entry.kind = record.kind;
    entry.size = record.uncompressed_size;
    entry.compressed_size = record.compressed_size;
    entry.method = record.method_raw;
    entry.modified = record.modified;
    entry.encrypted = record.encrypted;
    listed.push_back(std::move(entry));
  }
  return listed;
}

}  // namespace zv::zip
