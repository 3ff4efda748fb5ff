#include "zip/extract/listing.h"

#include "zip/extract/unix_mode.h"

namespace zv::zip {
namespace {

int kind_number(EntryKind kind) {
  switch (kind) {
    case EntryKind::File: return 0;
    case EntryKind::Directory: return 1;
    case EntryKind::Symlink: return 2;
  }
  return 0;
}

}  // namespace

std::vector<ListedEntry> list_archive(OpenedArchive& archive, LinkJudgement links) {
  std::vector<ListedEntry> listed;
  listed.reserve(archive.entries.size());
  for (size_t index = 0; index < archive.entries.size(); ++index) {
    const EntryRecord& record = archive.entries[index];
    ListedEntry entry;
    if (auto refusal = entryRefusal(archive, index, links)) entry.refused.emplace(refusal->reason());
    entry.name = record.name;
    entry.mode = unixMode(record.external_attributes, record.creator_system);
    entry.kind = kind_number(classifyEntry(entry.mode, record.name));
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
