// Locating the end of central directory record (and, for ZIP64, the ZIP64
// locator and end record) that the central directory is read from.
//
// The search is tolerant: data in front of the archive, trailing junk and
// stray signatures are accepted, and a caller whose directory turns out to be
// unreadable asks again below the end record it abandoned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zip/open/archive_error.h"
#include "zip/open/entry_table.h"
#include "zip/open/signature_index.h"

namespace zv::zip {

// APPNOTE 4.3.16 and 4.3.14: fixed sizes of the records.
inline constexpr size_t kEndRecordBytes = 22;
inline constexpr size_t kZip64LocatorBytes = 20;
inline constexpr size_t kZip64EndRecordBytes = 56;
inline constexpr size_t kCentralHeaderBytes = 46;

// What one successful end search found.
struct EndLocation {
  size_t end_record_position = 0;               // X: the classic end record
  std::optional<size_t> zip64_record_position;  // C: the ZIP64 end record, if used
  uint64_t archive_offset = 0;                  // bytes in front of the archive proper
  bool empty = false;                           // the end record itself says: no entries
  std::string_view comment;                     // the archive comment, as stored
  std::string_view zip64_extensible_data;       // empty unless the ZIP64 record has some
};

// Keeps its signature indexes across searches, so that the whole sequence of
// searches an opening makes scans each byte a bounded number of times.
class EndRecordSearch {
 public:
  EndRecordSearch(const uint8_t* bytes, size_t size);

  // One pass over the end-record candidates that lie wholly below search_end,
  // highest first. Fails with the pass's remembered error, or "Could not find
  // EOCD" when it has none.
  ArchiveResult<EndLocation> find(size_t search_end);

 private:
  struct Zip64Outcome;
  Zip64Outcome find_zip64_record(size_t end_record_position);
  Result<Unit, std::string> check_zip64_record(size_t record_position, size_t locator_position) const;
  void index_zip64_records_from(size_t from);
  std::string_view comment_of(size_t end_record_position, uint16_t comment_len) const;
  std::string_view extensible_data_of(size_t record_position) const;

  const uint8_t* bytes_;
  size_t size_;
  SignatureIndex end_records_;
  SignatureIndex zip64_records_;
  SignatureIndex central_headers_;
  // ZIP64 end records by the position just past their declared length: only a
  // record ending exactly at a locator can be accepted for it.
  std::unordered_map<uint64_t, std::vector<size_t>> zip64_records_by_end_;
  size_t zip64_records_seen_ = 0;
};

}  // namespace zv::zip
