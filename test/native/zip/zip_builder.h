// A small ZIP writer for tests that need bytes no real tool writes.
//
// Usage:
//   zv::ziptest::ZipBuilder zip;
//   zip.add({.name = "a.txt", .content = "hello"});
//   zip.add({.name = "b.txt", .content = std::string(1000, 'x'), .method = 8});
//   zv::ziptest::ZipImage image = zip.build();   // image.bytes, offsets of each record
//
// Method 0 stores `content`, method 8 deflates it here with zlib; any other
// method writes `content` unchanged as the entry's data. Every field a test
// may want to break has an override; patch_u16/u32/u64 (le_writer.h) change
// bytes in place at the offsets ZipImage reports.
#pragma once

// Tests name only the Entry/Options fields they care about; g++ warns about
// every other field of such a designated initializer, which is the point.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "le_writer.h"

namespace zv::ziptest {

// The builder writes its records with the shared little-endian writers; the
// tests that patch its images name them through this namespace as well.
using test_support::crc32_of;
using test_support::patch_u16;
using test_support::patch_u32;
using test_support::patch_u64;
using test_support::put_u16;
using test_support::put_u32;
using test_support::put_u64;

// Raw Deflate (no zlib header), as ZIP method 8 stores it.
inline std::string deflate_raw(const std::string& content) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&stream, content.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

// One extra-field record: ID, length, data.
inline std::string extra_record(uint16_t id, const std::string& data) {
  std::string out;
  put_u16(out, id);
  put_u16(out, static_cast<uint16_t>(data.size()));
  return out + data;
}

// Info-ZIP Unicode Path (0x7075) / Unicode Comment (0x6375) field.
inline std::string unicode_extra(uint16_t id, const std::string& header_text, const std::string& utf8_text,
                                 uint8_t version = 1) {
  std::string data(1, static_cast<char>(version));
  put_u32(data, crc32_of(header_text));
  return extra_record(id, data + utf8_text);
}

// WinZip AES (0x9901): vendor version, "AE", strength, real method.
inline std::string aes_extra(uint16_t vendor_version, uint8_t strength, uint16_t real_method) {
  std::string data;
  put_u16(data, vendor_version);
  data += "AE";
  data.push_back(static_cast<char>(strength));
  put_u16(data, real_method);
  return extra_record(0x9901, data);
}

struct Entry {
  std::string name;
  std::string content;
  uint16_t method = 0;
  uint16_t flags = 0;
  uint16_t version_made_by = (3 << 8) | 30;  // Unix, APPNOTE 3.0
  uint32_t external_attributes = 0100644u << 16;
  std::string local_extra;
  std::string central_extra;
  std::string comment;
  uint16_t dos_time = (12 << 11) | (30 << 5);                // 12:30:00
  uint16_t dos_date = ((2020 - 1980) << 9) | (6 << 5) | 15;  // 2020-06-15
  // Sizes and the local header offset go into ZIP64 extras (both headers),
  // with 0xFFFFFFFF in the 32-bit fields.
  bool zip64 = false;
  std::optional<uint32_t> crc32_override;
  std::optional<uint64_t> uncompressed_size_override;
  std::optional<uint64_t> compressed_size_override;
  std::optional<uint64_t> local_offset_override;  // value written, relative to the archive start
};

struct Options {
  std::string prefix;  // bytes in front; offsets inside stay relative to the archive
  std::string archive_comment;
  bool zip64_end = false;                     // ZIP64 end record + locator, 0xFFFF/0xFFFFFFFF in the end record
  std::optional<uint64_t> zip64_record_size;  // default 44 + extensible data
  std::string zip64_extensible;
  std::string trailer;  // bytes after the end record (and its comment)
};

struct ZipImage {
  std::string bytes;
  std::vector<size_t> local_headers;    // absolute positions
  std::vector<size_t> central_headers;  // absolute positions
  size_t directory_start = 0;           // absolute
  std::optional<size_t> zip64_record;   // absolute
  std::optional<size_t> zip64_locator;  // absolute
  size_t end_record = 0;                // absolute
};

class ZipBuilder {
 public:
  ZipBuilder() = default;
  explicit ZipBuilder(Options options) : options_(std::move(options)) {}

  ZipBuilder& add(Entry entry) {
    entries_.push_back(std::move(entry));
    return *this;
  }
  Options& options() { return options_; }

  ZipImage build() const {
    ZipImage image;
    std::string body;  // the archive proper; positions in it are relative
    struct Written {
      uint64_t local_offset;
      uint32_t crc;
      uint64_t compressed;
      uint64_t uncompressed;
    };
    std::vector<Written> written;
    for (const Entry& entry : entries_) {
      const std::string data = entry.method == 8 ? deflate_raw(entry.content) : entry.content;
      Written w;
      w.local_offset = entry.local_offset_override.value_or(body.size());
      w.crc = entry.crc32_override.value_or(crc32_of(entry.content));
      w.compressed = entry.compressed_size_override.value_or(data.size());
      w.uncompressed = entry.uncompressed_size_override.value_or(entry.content.size());
      image.local_headers.push_back(options_.prefix.size() + body.size());
      std::string local_extra = entry.local_extra;
      if (entry.zip64) {
        std::string z;
        put_u64(z, w.uncompressed);
        put_u64(z, w.compressed);
        local_extra = extra_record(0x0001, z) + local_extra;
      }
      put_u32(body, 0x04034b50);
      put_u16(body, 45);
      put_u16(body, entry.flags);
      put_u16(body, entry.method);
      put_u16(body, entry.dos_time);
      put_u16(body, entry.dos_date);
      put_u32(body, w.crc);
      put_u32(body, entry.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(w.compressed));
      put_u32(body, entry.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(w.uncompressed));
      put_u16(body, static_cast<uint16_t>(entry.name.size()));
      put_u16(body, static_cast<uint16_t>(local_extra.size()));
      body += entry.name + local_extra + data;
      written.push_back(w);
    }
    const size_t directory_offset = body.size();
    image.directory_start = options_.prefix.size() + directory_offset;
    for (size_t i = 0; i < entries_.size(); ++i) {
      const Entry& entry = entries_[i];
      const Written& w = written[i];
      std::string central_extra = entry.central_extra;
      if (entry.zip64) {
        std::string z;
        put_u64(z, w.uncompressed);
        put_u64(z, w.compressed);
        put_u64(z, w.local_offset);
        central_extra = extra_record(0x0001, z) + central_extra;
      }
      image.central_headers.push_back(options_.prefix.size() + body.size());
      put_u32(body, 0x02014b50);
      put_u16(body, entry.version_made_by);
      put_u16(body, 45);
      put_u16(body, entry.flags);
      put_u16(body, entry.method);
      put_u16(body, entry.dos_time);
      put_u16(body, entry.dos_date);
      put_u32(body, w.crc);
      put_u32(body, entry.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(w.compressed));
      put_u32(body, entry.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(w.uncompressed));
      put_u16(body, static_cast<uint16_t>(entry.name.size()));
      put_u16(body, static_cast<uint16_t>(central_extra.size()));
      put_u16(body, static_cast<uint16_t>(entry.comment.size()));
      put_u16(body, 0);  // disk number start
      put_u16(body, 0);  // internal attributes
      put_u32(body, entry.external_attributes);
      put_u32(body, entry.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(w.local_offset));
      body += entry.name + central_extra + entry.comment;
    }
    const size_t directory_size = body.size() - directory_offset;
    if (options_.zip64_end) {
      const size_t record_offset = body.size();
      image.zip64_record = options_.prefix.size() + record_offset;
      put_u32(body, 0x06064b50);
      put_u64(body, options_.zip64_record_size.value_or(44 + options_.zip64_extensible.size()));
      put_u16(body, 45);
      put_u16(body, 45);
      put_u32(body, 0);  // this disk
      put_u32(body, 0);  // disk with the directory
      put_u64(body, entries_.size());
      put_u64(body, entries_.size());
      put_u64(body, directory_size);
      put_u64(body, directory_offset);
      body += options_.zip64_extensible;
      image.zip64_locator = options_.prefix.size() + body.size();
      put_u32(body, 0x07064b50);
      put_u32(body, 0);  // disk with the ZIP64 end record
      put_u64(body, record_offset);
      put_u32(body, 1);  // total disks
    }
    image.end_record = options_.prefix.size() + body.size();
    put_u32(body, 0x06054b50);
    put_u16(body, 0);
    put_u16(body, 0);
    const bool z = options_.zip64_end;
    put_u16(body, z ? 0xFFFF : static_cast<uint16_t>(entries_.size()));
    put_u16(body, z ? 0xFFFF : static_cast<uint16_t>(entries_.size()));
    put_u32(body, z ? 0xFFFFFFFF : static_cast<uint32_t>(directory_size));
    put_u32(body, z ? 0xFFFFFFFF : static_cast<uint32_t>(directory_offset));
    put_u16(body, static_cast<uint16_t>(options_.archive_comment.size()));
    body += options_.archive_comment;
    image.bytes = options_.prefix + body + options_.trailer;
    return image;
  }

 private:
  Options options_;
  std::vector<Entry> entries_;
};

}  // namespace zv::ziptest
