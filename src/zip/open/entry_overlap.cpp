#include "zip/open/entry_overlap.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "zip/open/local_header.h"

namespace zv::zip {
namespace {

struct Extent {
  uint64_t start;  // the local header
  uint64_t end;    // one past the entry's data, cut at the end of the buffer
};

// The bytes entry `record` occupies, as reading it would use them: the local
// header with the name and extra lengths it gives itself, then the compressed
// size of the central record. Data past the buffer's end is never read, so the
// extent stops there.
std::optional<Extent> extent_of(const OpenedArchive& archive, const EntryRecord& record, ArchiveFile* file) {
  const uint64_t start = record.local_header_position;
  auto located = locate_data(archive, start, file);
  if (!located.ok()) return std::nullopt;
  const uint64_t size = archive.size;
  const uint64_t data_start = std::min<uint64_t>(located.value(), size);
  const uint64_t data_len = std::min<uint64_t>(record.compressed_size, size - data_start);
  return Extent{start, data_start + data_len};
}

}  // namespace

ArchiveResult<Unit> refuse_overlapping_entries(const OpenedArchive& archive, ArchiveFile* file) {
  std::vector<Extent> extents;
  extents.reserve(archive.entries.size());
  for (const EntryRecord& record : archive.entries) {
    if (auto extent = extent_of(archive, record, file)) extents.push_back(*extent);
  }
  const auto by_start = [](const Extent& a, const Extent& b) { return a.start < b.start; };
  if (!std::is_sorted(extents.begin(), extents.end(), by_start)) std::sort(extents.begin(), extents.end(), by_start);
  // Every extent holds at least its 30-byte header, so two that start at the
  // same position overlap too.
  uint64_t covered_to = 0;
  for (size_t i = 0; i < extents.size(); ++i) {
    if (i > 0 && extents[i].start < covered_to) {
      return fail(ArchiveError::malformed("Overlapping entries (possible zip bomb)", FailureTag::Overlap));
    }
    covered_to = std::max(covered_to, extents[i].end);
  }
  return Unit{};
}

}  // namespace zv::zip
