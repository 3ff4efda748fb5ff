// The end search: which end of central directory record (and ZIP64 records)
// the directory is read from.
//
// APPNOTE 4.3.14 to 4.3.16. Candidates are taken from the top of the buffer
// downwards, so trailing junk and stray "PK\5\6" bytes inside the data are
// both tolerated. Within one pass a single error slot remembers what went
// wrong: truncation-type errors only fill an empty slot (a real record below
// them may still be found), every other error overwrites it, and the slot is
// reported only when no candidate succeeds.
#include "zip/open/end_records.h"

#include <algorithm>
#include <limits>

#include "byte_reader.h"
#include "zip/open/record_signatures.h"

namespace zv::zip {
namespace {

// The ZIP64 end record's size field counts the bytes after its first 12; 44
// of them are fixed, the rest is the extensible data sector. Records of 40 to
// 43 are tolerated as written by some tools.
constexpr uint64_t kZip64RecordSizeLeadBytes = 12;
constexpr uint64_t kZip64MinimumRecordSize = 40;
constexpr uint64_t kZip64FixedRecordSize = 44;

constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();

std::string unexpected_end_of(std::string_view record) { return "Unexpected end of " + std::string(record); }

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > kMax64 - b ? kMax64 : a + b; }
uint64_t saturating_mul(uint64_t a, uint64_t b) { return b != 0 && a > kMax64 / b ? kMax64 : a * b; }

struct EndRecordFields {
  uint16_t total_entries = 0;
  uint32_t directory_size = 0;
  uint32_t directory_offset = 0;
  uint16_t comment_len = 0;
};

struct LocatorFields {
  uint32_t directory_disk = 0;
  uint64_t zip64_record_offset = 0;
  uint32_t disk_count = 0;
};

}  // namespace

struct EndRecordSearch::Zip64Outcome {
  std::optional<size_t> record_position;
  uint64_t archive_offset = 0;
  std::string error;
};

EndRecordSearch::EndRecordSearch(const uint8_t* bytes, size_t size)
    : bytes_(bytes),
      size_(size),
      end_records_(bytes, size, kEndRecordSignature),
      zip64_records_(bytes, size, kZip64EndRecordSignature),
      central_headers_(bytes, size, kCentralHeaderSignature) {}

ArchiveResult<EndLocation> EndRecordSearch::find(size_t search_end) {
  std::optional<std::string> error_slot;
  auto remember_if_first = [&](std::string text) {
    if (!error_slot) error_slot = std::move(text);
  };
  auto remember = [&](std::string text) { error_slot = std::move(text); };

  // A candidate must lie wholly below search_end: it starts below search_end - 3.
  size_t limit = search_end >= SignatureIndex::kSignatureBytes ? search_end - (SignatureIndex::kSignatureBytes - 1) : 0;
  // Terminates: every candidate is below the previous one.
  while (limit > 0) {
    const std::optional<size_t> candidate = end_records_.highest_below(limit);
    if (!candidate) break;
    const size_t x = *candidate;
    limit = x;

    // The record and its comment must fit in the buffer.
    if (size_ - x < kEndRecordBytes) {
      remember_if_first(unexpected_end_of(kEndRecordId));
      continue;
    }
    EndRecordFields end;
    ByteReader record(bytes_ + x, kEndRecordBytes);
    if (!(record.skip(10) && record.get_u16le(&end.total_entries) && record.get_u32le(&end.directory_size) &&
          record.get_u32le(&end.directory_offset) && record.get_u16le(&end.comment_len))) {
      remember_if_first(unexpected_end_of(kEndRecordId));
      continue;
    }
    if (size_ - x - kEndRecordBytes < end.comment_len) {
      remember_if_first("EOCD comment exceeds file boundary");
      continue;
    }

    // APPNOTE 4.4.1.4: a field at its maximum means "see the ZIP64 record".
    const bool wants_zip64 =
        end.total_entries == 0xFFFF || end.directory_size == 0xFFFFFFFF || end.directory_offset == 0xFFFFFFFF;
    const SignatureIndex locators(bytes_, size_, kZip64LocatorSignature);
    if (x >= kZip64LocatorBytes && wants_zip64 && locators.occurs_at(x - kZip64LocatorBytes)) {
      const size_t locator_position = x - kZip64LocatorBytes;
      LocatorFields locator;
      ByteReader locator_reader(bytes_ + locator_position, kZip64LocatorBytes);
      if (!(locator_reader.skip(4) && locator_reader.get_u32le(&locator.directory_disk) &&
            locator_reader.get_u64le(&locator.zip64_record_offset) && locator_reader.get_u32le(&locator.disk_count))) {
        remember(unexpected_end_of(kZip64LocatorId));
        continue;
      }
      if (locator.zip64_record_offset >= locator_position) {
        remember("Invalid EOCD64 Locator CD offset");
        continue;
      }
      if (locator.disk_count > 1) {
        remember("Multi-disk ZIP files are not supported");
        continue;
      }
      Zip64Outcome outcome = find_zip64_record(x);
      if (!outcome.record_position) {
        remember(std::move(outcome.error));
        continue;
      }
      EndLocation location;
      location.end_record_position = x;
      location.zip64_record_position = outcome.record_position;
      location.archive_offset = outcome.archive_offset;
      location.comment = comment_of(x, end.comment_len);
      location.zip64_extensible_data = extensible_data_of(*outcome.record_position);
      return location;
    }

    if (end.total_entries == 0) {  // an empty archive needs no directory
      EndLocation location;
      location.end_record_position = x;
      location.archive_offset = x >= end.directory_offset ? x - end.directory_offset : 0;
      location.empty = true;
      location.comment = comment_of(x, end.comment_len);
      return location;
    }
    if (end.directory_offset >= x) {
      remember("Invalid CDFH offset in EOCD");
      continue;
    }
    // The first central header at or above the stated offset; the
    // distance is the data prepended to the archive (a self-extractor stub).
    const size_t stated = end.directory_offset;
    std::optional<size_t> first_header = central_headers_.occurs_at(stated)
                                             ? std::optional<size_t>(stated)
                                             : central_headers_.lowest_at_or_after(stated);
    if (!first_header || *first_header >= x) {
      remember("No CDFH found");
      continue;
    }
    EndLocation location;
    location.end_record_position = x;
    location.archive_offset = *first_header - stated;
    location.comment = comment_of(x, end.comment_len);
    return location;
  }
  return fail(ArchiveError::malformed(error_slot ? std::move(*error_slot) : "Could not find EOCD"));
}

std::string_view EndRecordSearch::comment_of(size_t end_record_position, uint16_t comment_len) const {
  // The caller has checked that the comment lies within the buffer.
  return {reinterpret_cast<const char*>(bytes_ + end_record_position + kEndRecordBytes), comment_len};
}

std::string_view EndRecordSearch::extensible_data_of(size_t record_position) const {
  // Only called for an accepted record, whose extensible data lies within the buffer.
  uint64_t record_size = 0;
  ByteReader size_field(bytes_ + record_position + 4, 8);
  if (!size_field.get_u64le(&record_size) || record_size <= kZip64FixedRecordSize) return {};
  return {reinterpret_cast<const char*>(bytes_ + record_position + kZip64EndRecordBytes),
          static_cast<size_t>(record_size - kZip64FixedRecordSize)};
}

// The ZIP64 end record is looked for at the locator's offset R first, then
// at every later occurrence below the locator; the first acceptable one wins
// and its distance from R is the archive offset. When none is acceptable, the
// error of the last (highest) occurrence is the pass's error.
EndRecordSearch::Zip64Outcome EndRecordSearch::find_zip64_record(size_t end_record_position) {
  const size_t locator_position = end_record_position - kZip64LocatorBytes;
  uint64_t stated = 0;
  ByteReader locator_reader(bytes_ + locator_position + 8, 8);
  if (!locator_reader.get_u64le(&stated)) return {std::nullopt, 0, unexpected_end_of(kZip64LocatorId)};
  const auto r = static_cast<size_t>(stated);  // below locator_position, checked by the caller

  auto accepted = [&](size_t record_position) { return Zip64Outcome{record_position, record_position - r, {}}; };
  // The common case, an archive without prepended data: no scan at all.
  if (r + SignatureIndex::kSignatureBytes <= locator_position && zip64_records_.occurs_at(r) &&
      check_zip64_record(r, locator_position).ok()) {
    return accepted(r);
  }

  index_zip64_records_from(r);
  const auto& descending = zip64_records_.descending();
  // The highest occurrence lying wholly below the locator.
  std::optional<size_t> highest;
  if (locator_position >= SignatureIndex::kSignatureBytes) {
    const size_t start_limit = locator_position - (SignatureIndex::kSignatureBytes - 1);
    auto it = std::lower_bound(descending.begin(), descending.end(), start_limit,
                               [](size_t position, size_t bound) { return position >= bound; });
    if (it != descending.end() && *it >= r) highest = *it;
  }
  if (!highest) return {std::nullopt, 0, "Could not find EOCD64"};

  // Only a record whose declared length ends exactly at the locator can pass
  // the length check, so only those need a full check; each locator position
  // is looked up once per opening, which keeps the whole search linear.
  std::optional<size_t> lowest_accepted;
  if (auto bucket = zip64_records_by_end_.find(locator_position); bucket != zip64_records_by_end_.end()) {
    for (size_t record_position : bucket->second) {
      if (record_position < r) continue;
      if (lowest_accepted && record_position >= *lowest_accepted) continue;
      if (check_zip64_record(record_position, locator_position).ok()) lowest_accepted = record_position;
    }
  }
  if (lowest_accepted) return accepted(*lowest_accepted);
  auto last_check = check_zip64_record(*highest, locator_position);
  return {std::nullopt, 0, last_check.ok() ? "Could not find EOCD64" : std::move(last_check).error()};
}

void EndRecordSearch::index_zip64_records_from(size_t from) {
  zip64_records_.cover_from(from);
  const auto& descending = zip64_records_.descending();
  for (; zip64_records_seen_ < descending.size(); ++zip64_records_seen_) {
    const size_t position = descending[zip64_records_seen_];
    uint64_t record_size = 0;
    ByteReader size_field(bytes_ + position, size_ - position);
    if (!(size_field.skip(4) && size_field.get_u64le(&record_size))) continue;
    // Only records that could pass the size checks and end where a locator and an end
    // record still fit are worth remembering; this also keeps the map small
    // on buffers full of stray signatures.
    if (record_size < kZip64MinimumRecordSize || size_ - position < kZip64EndRecordBytes) continue;
    const uint64_t end = saturating_add(saturating_add(position, kZip64RecordSizeLeadBytes), record_size);
    if (end > size_ || size_ - end < kZip64LocatorBytes + kEndRecordBytes) continue;
    zip64_records_by_end_[end].push_back(position);
  }
}

// The checks of the ZIP64 end record candidate at record_position, whose
// locator is at locator_position.
Result<Unit, std::string> EndRecordSearch::check_zip64_record(size_t record_position, size_t locator_position) const {
  if (size_ - record_position < kZip64EndRecordBytes) return fail(unexpected_end_of(kZip64EndRecordId));
  uint64_t record_size = 0;
  uint32_t directory_disk = 0;
  uint64_t total_entries = 0;
  uint64_t directory_offset = 0;
  ByteReader record(bytes_ + record_position, kZip64EndRecordBytes);
  if (!(record.skip(4) && record.get_u64le(&record_size) && record.skip(8) && record.get_u32le(&directory_disk) &&
        record.skip(8) && record.get_u64le(&total_entries) && record.skip(8) && record.get_u64le(&directory_offset))) {
    return fail(unexpected_end_of(kZip64EndRecordId));
  }
  uint32_t locator_disk = 0;
  ByteReader locator(bytes_ + locator_position + 4, 4);
  if (!locator.get_u32le(&locator_disk)) return fail(unexpected_end_of(kZip64LocatorId));

  if (record_size < kZip64MinimumRecordSize) return fail(std::string("Low EOCD64 record size"));
  const uint64_t room = locator_position - record_position;  // the caller keeps the record below
  if (room < kZip64RecordSizeLeadBytes || record_size > room - kZip64RecordSizeLeadBytes) {
    return fail(std::string("EOCD64 extends beyond EOCD64 locator"));
  }
  if (record_size > kZip64FixedRecordSize &&
      record_size - kZip64FixedRecordSize > size_ - record_position - kZip64EndRecordBytes) {
    return fail(std::string("EOCD64 extensible data sector exceeds file boundary"));
  }
  if (directory_disk != locator_disk) {
    return fail(std::string("Invalid EOCD64: inconsistency with Locator data"));
  }
  if (record_size + kZip64RecordSizeLeadBytes != room) {
    return fail(std::string("Invalid EOCD64: inconsistent length"));
  }
  // Every central header takes at least 46 bytes, all of them in front of
  // the ZIP64 end record.
  if (record_position < saturating_add(saturating_mul(total_entries, kCentralHeaderBytes), directory_offset)) {
    return fail(std::string("Invalid EOCD64: inconsistent number of files"));
  }
  return Unit{};
}

}  // namespace zv::zip
