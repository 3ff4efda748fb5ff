// The central directory: fixed header fields, names, extra fields.
//
// Anything wrong here makes the whole directory unreadable, which sends the
// end search below the end record that pointed at it; none of these reasons
// reaches the caller.
#include "zip/open/central_directory.h"

#include <limits>
#include <utility>

#include "byte_reader.h"
#include "zip/open/dos_date_time.h"
#include "zip/open/extra_fields.h"
#include "zip/open/name_decoding.h"
#include "zip/open/record_signatures.h"
#include "zip/open/unix_mode.h"

namespace zv::zip {
namespace {

constexpr uint16_t kAesMethod = 99;
constexpr uint16_t kFlagEncrypted = 1u << 0;
constexpr uint16_t kFlagEndOfStreamMarker = 1u << 1;
constexpr uint16_t kFlagDataDescriptor = 1u << 3;
constexpr uint16_t kFlagUtf8 = 1u << 11;
// Version-made-by high bytes from 20 on are not assigned by APPNOTE 4.4.2.
constexpr uint8_t kFirstUnknownSystem = 20;
constexpr uint8_t kUnknownSystem = 255;

constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();
// Headers read per step over memory that may go away (about 3 ms' worth).
constexpr uint64_t kHeadersPerStep = 4096;

std::string_view text_at(const uint8_t* bytes, size_t len) { return {reinterpret_cast<const char*>(bytes), len}; }

struct DirectoryFields {
  uint64_t entry_count = 0;
  uint64_t directory_offset = 0;
  uint32_t disk_number = 0;
  uint32_t directory_disk = 0;
};

// The directory fields come from the ZIP64 end record when one was used.
Result<DirectoryFields, std::string> directory_fields(const uint8_t* bytes, size_t size, const EndLocation& location) {
  DirectoryFields fields;
  if (location.zip64_record_position) {
    ByteReader record(bytes + *location.zip64_record_position, kZip64EndRecordBytes);
    uint64_t entries_on_disk = 0;
    if (!(record.skip(16) && record.get_u32le(&fields.disk_number) && record.get_u32le(&fields.directory_disk) &&
          record.get_u64le(&entries_on_disk) && record.get_u64le(&fields.entry_count) && record.skip(8) &&
          record.get_u64le(&fields.directory_offset))) {
      return fail(std::string("ZIP64 end record truncated"));
    }
    if (entries_on_disk > fields.entry_count) return fail(std::string("more entries on this disk than in total"));
    return fields;
  }
  ByteReader record(bytes + location.end_record_position, kEndRecordBytes);
  uint16_t disk_number = 0;
  uint16_t directory_disk = 0;
  uint16_t entries_on_disk = 0;
  uint32_t directory_offset = 0;
  if (!(record.skip(4) && record.get_u16le(&disk_number) && record.get_u16le(&directory_disk) &&
        record.get_u16le(&entries_on_disk) && record.skip(6) && record.get_u32le(&directory_offset))) {
    return fail(std::string("end record truncated"));
  }
  fields.entry_count = location.empty ? 0 : entries_on_disk;
  fields.directory_offset = directory_offset;
  fields.disk_number = disk_number;
  fields.directory_disk = directory_disk;
  return fields;
}

}  // namespace

struct CentralDirectoryReader::ParsedHeader {
  EntryRecord record;
  size_t next_position = 0;
};

Result<CentralDirectoryReader::ParsedHeader, std::string> CentralDirectoryReader::parse_header(size_t position) const {
  if (position > size_ || size_ - position < kCentralHeaderBytes) return fail(std::string("header truncated"));
  ByteReader header(bytes_ + position, size_ - position);
  uint32_t signature = 0;
  uint16_t version_made_by = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  HeaderSizes sizes;
  uint16_t name_len = 0;
  uint16_t extra_len = 0;
  uint16_t comment_len = 0;
  ParsedHeader parsed;
  EntryRecord& record = parsed.record;
  if (!(header.get_u32le(&signature) && header.get_u16le(&version_made_by) && header.skip(2) &&
        header.get_u16le(&flags) && header.get_u16le(&method) && header.get_u16le(&time) && header.get_u16le(&date) &&
        header.get_u32le(&record.crc32) && header.get_u32le(&sizes.compressed_size) &&
        header.get_u32le(&sizes.uncompressed_size) && header.get_u16le(&name_len) && header.get_u16le(&extra_len) &&
        header.get_u16le(&comment_len) && header.skip(4) && header.get_u32le(&record.external_attributes) &&
        header.get_u32le(&sizes.local_header_offset))) {
    return fail(std::string("header truncated"));
  }
  if (signature != signature_value(kCentralHeaderSignature)) return fail(std::string("not a central header"));
  const uint8_t* name = nullptr;
  const uint8_t* comment = nullptr;
  ByteReader extra;
  if (!(header.get_bytes(name_len, &name) && header.take(extra_len, &extra) &&
        header.get_bytes(comment_len, &comment))) {
    return fail(std::string("name, extra field or comment past the end"));
  }

  const auto system = static_cast<uint8_t>(version_made_by >> 8);
  record.creator_system = system < kFirstUnknownSystem ? system : kUnknownSystem;
  record.creator_version = static_cast<uint8_t>(version_made_by & 0xFF);
  record.encrypted = (flags & kFlagEncrypted) != 0;
  record.has_eos_marker = (flags & kFlagEndOfStreamMarker) != 0;
  record.data_descriptor = (flags & kFlagDataDescriptor) != 0;
  record.utf8_names = (flags & kFlagUtf8) != 0;
  record.method_raw = method;
  record.method = method_kind_of(method);
  record.modified = valid_dos_date_time(date, time);
  record.compressed_size = sizes.compressed_size;
  record.uncompressed_size = sizes.uncompressed_size;
  record.local_header_position = sizes.local_header_offset;
  record.raw_name.assign(text_at(name, name_len));
  record.name = decode_entry_text(record.raw_name, record.utf8_names, record.creator_system);
  const std::string_view raw_comment = text_at(comment, comment_len);
  record.comment = decode_entry_text(raw_comment, record.utf8_names, record.creator_system);

  ZV_TRY(apply_extra_field(extra, sizes, raw_comment, record));
  if (method == kAesMethod && !record.aes) return fail(std::string("method 99 without an AES field"));
  record.kind = entry_kind_of(unixMode(record.external_attributes, record.creator_system), record.name);
  // The archive offset is added later and is smaller than the buffer, so a
  // stored position this close to 2^64 could overflow whatever end record
  // the header is read for. Rejecting it here keeps a header's validity
  // independent of the end record, which the run memo relies on.
  if (record.local_header_position > kMax64 - size_) return fail(std::string("local header position overflows"));

  parsed.next_position = position + (size_ - position - header.size());
  return parsed;
}

Result<std::vector<EntryRecord>, std::string> CentralDirectoryReader::read_headers(size_t start, uint64_t count) {
  std::vector<EntryRecord> records;
  // Every header takes at least 46 bytes, so a count the bytes from the start
  // onwards cannot hold is refused before anything is reserved for it.
  if (start > size_ || count > (size_ - start) / kCentralHeaderBytes) {
    return fail(std::string("entry count exceeds what the buffer can hold"));
  }
  records.reserve(static_cast<size_t>(count));

  // Positions parsed for the first time in this attempt, with their index.
  std::vector<std::pair<size_t, uint64_t>> new_positions;
  auto remember_run = [&](uint64_t valid_from_start) {
    for (const auto& [position, index] : new_positions) valid_run_from_[position] = valid_from_start - index;
  };

  size_t position = start;
  for (uint64_t index = 0; index < count; ++index) {
    if (steps_ != nullptr && index % kHeadersPerStep == kHeadersPerStep - 1 && !steps_->renew()) {
      memory_gone_ = true;
      return fail(std::string("archive memory gone"));
    }
    const auto known = valid_run_from_.find(position);
    if (known != valid_run_from_.end()) {
      if (index + known->second < count) {
        remember_run(index + known->second);
        return fail(std::string("directory known to end early"));
      }
    }
    auto parsed = parse_header(position);
    if (!parsed.ok()) {
      remember_run(index);
      return fail(std::move(parsed).error());
    }
    if (known == valid_run_from_.end()) new_positions.emplace_back(position, index);
    records.push_back(std::move(parsed->record));
    position = parsed->next_position;
  }
  return records;
}

Result<CentralDirectory, std::string> CentralDirectoryReader::read(const EndLocation& location) {
  ZV_ASSIGN_OR_RETURN(const DirectoryFields fields, directory_fields(bytes_, size_, location));
  CentralDirectory directory;
  if (fields.directory_offset > kMax64 - location.archive_offset) {
    return fail(std::string("directory start overflows"));
  }
  directory.directory_start = fields.directory_offset + location.archive_offset;
  if (fields.disk_number != fields.directory_disk) return fail(std::string("directory on another disk"));
  if (fields.entry_count == 0) return directory;
  if (directory.directory_start > size_) return fail(std::string("directory start past the end"));
  ZV_ASSIGN_OR_RETURN(directory.records,
                      read_headers(static_cast<size_t>(directory.directory_start), fields.entry_count));
  for (EntryRecord& record : directory.records) {
    // Cannot overflow: parse_header refused positions within the buffer
    // size of 2^64, and the archive offset is below the buffer size.
    record.local_header_position += location.archive_offset;
  }
  return directory;
}

}  // namespace zv::zip
