// Central extra field records.
//
// A record is a 16-bit ID, a 16-bit length and that many bytes. The IDs this
// reader understands are checked strictly, because a damaged one would change
// sizes, offsets or names; any other record is skipped as long as it fits.
// Two checks are lenient on purpose, because real archives need it:
// - Info-ZIP writes central extended timestamps of length 5 (modification
//   time only) while their flags still announce the access and creation
//   times of the local copy; such a field is read as the modification time.
// - A Unicode Path or Comment field that does not belong to the header (its
//   CRC-32 differs, APPNOTE 4.6.9: "the UTF-8 path is ignored") or whose text
//   is not UTF-8 is ignored; the header's own text stands.
#include "zip/open/extra_fields.h"

#include <bit>
#include <initializer_list>

#include <zlib.h>

#include "zip/open/name_decoding.h"

namespace zv::zip {
namespace {

constexpr uint16_t kZip64Id = 0x0001;
constexpr uint16_t kNtfsTimesId = 0x000A;
constexpr uint16_t kExtendedTimestampId = 0x5455;
constexpr uint16_t kUnicodeCommentId = 0x6375;
constexpr uint16_t kUnicodePathId = 0x7075;
constexpr uint16_t kAesId = 0x9901;

constexpr uint32_t kZip64Marker = 0xFFFFFFFF;
// A ZIP64 field this long holds all three values whatever the header says.
constexpr size_t kZip64FullBytes = 24;

using FieldResult = Result<Unit, std::string>;

bool is_known_id(uint16_t id) {
  return id == kZip64Id || id == kNtfsTimesId || id == kExtendedTimestampId || id == kUnicodeCommentId ||
         id == kUnicodePathId || id == kAesId;
}

uint32_t crc32_of(std::string_view bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes uInt lengths; names and comments are below 64 KiB.
  crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
  return static_cast<uint32_t>(crc);
}

// APPNOTE 4.5.3.
FieldResult apply_zip64(ByteReader data, const HeaderSizes& sizes, EntryRecord& record) {
  record.large_file = true;
  const bool full = data.size() >= kZip64FullBytes;
  if (sizes.uncompressed_size == kZip64Marker || full) {
    if (!data.get_u64le(&record.uncompressed_size)) return fail(std::string("ZIP64 field lacks the uncompressed size"));
  }
  if (sizes.compressed_size == kZip64Marker || full) {
    if (!data.get_u64le(&record.compressed_size)) return fail(std::string("ZIP64 field lacks the compressed size"));
  }
  if (sizes.local_header_offset == kZip64Marker || full) {
    if (!data.get_u64le(&record.local_header_position)) {
      return fail(std::string("ZIP64 field lacks the local header offset"));
    }
  }
  return Unit{};
}

// WinZip AE-x, "AES Encryption Information: Encryption Specification AE-1 and AE-2".
FieldResult apply_aes(ByteReader data, EntryRecord& record) {
  if (data.size() != 7) return fail(std::string("AES field length is not 7"));
  AesInfo aes;
  const uint8_t* vendor_id = nullptr;
  if (!(data.get_u16le(&aes.vendor_version) && data.get_bytes(2, &vendor_id) && data.get_u8(&aes.strength) &&
        data.get_u16le(&aes.real_method))) {
    return fail(std::string("AES field truncated"));
  }
  if (aes.vendor_version != 1 && aes.vendor_version != 2) return fail(std::string("AES vendor version"));
  if (vendor_id[0] != 'A' || vendor_id[1] != 'E') return fail(std::string("AES vendor ID"));
  if (aes.strength < 1 || aes.strength > 3) return fail(std::string("AES strength"));
  record.method_raw = aes.real_method;
  record.method = method_kind_of(aes.real_method);
  record.aes = aes;
  return Unit{};
}

// APPNOTE 4.6.8 / 4.6.9: version (1 byte), CRC-32 of the header's own text,
// then the UTF-8 text. Returns the text when the field applies: its CRC-32
// matches one of `header_texts`.
Result<std::optional<std::string_view>, std::string> unicode_text(
    ByteReader data, std::initializer_list<std::string_view> header_texts) {
  if (data.size() < 5) return fail(std::string("Unicode field shorter than 5"));
  uint32_t crc = 0;
  if (!(data.skip(1) && data.get_u32le(&crc))) return fail(std::string("Unicode field truncated"));
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  bool belongs = false;
  for (std::string_view header_text : header_texts) belongs = belongs || crc == crc32_of(header_text);
  if (!belongs || !is_valid_utf8(text)) return std::optional<std::string_view>();
  return std::optional<std::string_view>(text);
}

// Info-ZIP "extended timestamp": flags, then one 32-bit time per flag bit.
FieldResult check_extended_timestamp(ByteReader data) {
  if (data.empty()) return fail(std::string("extended timestamp without flags"));
  const uint8_t flags = data.data()[0];
  const size_t announced = 1 + 4 * static_cast<size_t>(std::popcount(flags));
  // Length 5 is the central form: the modification time only.
  if (data.size() != 5 && data.size() != announced) return fail(std::string("extended timestamp length"));
  return Unit{};
}

// APPNOTE 4.5.5: reserved (4), then attribute 1 of size 24 holding three times.
FieldResult check_ntfs_times(ByteReader data) {
  if (data.size() != 32) return fail(std::string("NTFS field length is not 32"));
  uint16_t tag = 0;
  uint16_t attribute_size = 0;
  if (!(data.skip(4) && data.get_u16le(&tag) && data.get_u16le(&attribute_size) && data.skip(24))) {
    return fail(std::string("NTFS field truncated"));
  }
  if (tag != 1 || attribute_size != 24) return fail(std::string("NTFS attribute"));
  return Unit{};
}

}  // namespace

FieldResult apply_extra_field(ByteReader extra, const HeaderSizes& sizes, std::string_view raw_comment,
                              EntryRecord& record) {
  // Terminates: every round consumes at least the 2-byte ID.
  while (extra.size() >= 2) {
    uint16_t id = 0;
    uint16_t length = 0;
    if (!extra.get_u16le(&id)) break;
    if (!extra.get_u16le(&length)) {
      // Trailing padding is common; a known ID cut off here is not padding.
      if (is_known_id(id)) return fail(std::string("extra record header truncated"));
      break;
    }
    ByteReader data;
    if (!extra.take(length, &data)) return fail(std::string("extra record exceeds the extra field"));
    switch (id) {
      case kZip64Id: ZV_TRY(apply_zip64(data, sizes, record)); break;
      case kAesId: ZV_TRY(apply_aes(data, record)); break;
      case kUnicodePathId: {
        ZV_ASSIGN_OR_RETURN(std::optional<std::string_view> path, unicode_text(data, {record.raw_name}));
        if (path) {
          record.name = std::string(*path);
          record.utf8_names = true;
        }
        break;
      }
      case kUnicodeCommentId: {
        // APPNOTE takes the CRC-32 over the stored comment; some writers take
        // it over the comment as decoded. Either identifies the comment.
        ZV_ASSIGN_OR_RETURN(std::optional<std::string_view> comment,
                            unicode_text(data, {raw_comment, std::string_view(record.comment)}));
        if (comment) record.comment = std::string(*comment);
        break;
      }
      case kExtendedTimestampId: ZV_TRY(check_extended_timestamp(data)); break;
      case kNtfsTimesId: ZV_TRY(check_ntfs_times(data)); break;
      default: break;  // unknown records (0xA11E padding among them) are skipped
    }
  }
  return Unit{};
}

}  // namespace zv::zip
