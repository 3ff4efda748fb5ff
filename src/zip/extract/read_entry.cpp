#include "zip/extract/read_entry.h"

#include <algorithm>

namespace zv::zip {
namespace {

constexpr size_t kEntryReadChunk = 64 * 1024;
constexpr size_t kEntryInitialCapacity = 1024 * 1024;

}  // namespace

ArchiveError entry_over_limit(uint64_t limit) {
  return ArchiveError::io(
      IoError::custom("entry is larger than the size limit of " + std::to_string(limit) + " bytes", FailureTag::Limit));
}

ArchiveResult<std::vector<uint8_t>> read_entry(OpenedArchive& archive, const std::string& name,
                                               std::optional<uint64_t> limit,
                                               const std::function<bool()>& stop_requested) {
  size_t index = 0;
  while (index < archive.entries.size() && archive.entries[index].name != name) ++index;
  if (index == archive.entries.size()) return fail(ArchiveError::entry_not_found().with_entry(name));
  auto with_entry = [&](ArchiveError error) { return std::move(error).with_entry(name); };
  auto opened = openEntry(archive, index);
  if (!opened.ok()) return fail(with_entry(std::move(opened).error()));
  EntryReader reader = std::move(opened).value();
  const uint64_t declared = archive.entries[index].uncompressed_size;
  if (limit && declared > *limit) return fail(with_entry(entry_over_limit(*limit)));
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(std::min<uint64_t>(declared, kEntryInitialCapacity)));
  size_t filled = 0;
  for (;;) {
    if (stop_requested && stop_requested()) return fail(with_entry(ArchiveError::aborted()));
    size_t want = kEntryReadChunk;
    // One byte past the limit is enough to know it is exceeded.
    if (limit) want = static_cast<size_t>(std::min<uint64_t>(want, *limit - filled + 1));
    out.resize(filled + want);
    auto n = reader.read(out.data() + filled, want);
    if (!n.ok()) return fail(with_entry(ArchiveError::io(std::move(n).error())));
    if (n.value() == 0) break;
    filled += n.value();
    if (limit && filled > *limit) return fail(with_entry(entry_over_limit(*limit)));
  }
  out.resize(filled);
  out.shrink_to_fit();
  return out;
}

}  // namespace zv::zip
