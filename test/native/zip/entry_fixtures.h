// Fixtures for the entry-decoding tests: archives made by real tools in a
// scratch directory, a small central-directory reader that turns them into
// OpenedArchive values (so these tests do not depend on the archive opener),
// a one-entry archive writer for hand-made cases, and a read-to-end helper.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "byte_reader.h"
#include "le_writer.h"
#include "scratch_dir.h"
#include "zip/decode/entry_reader.h"
#include "zip/open/open.h"

namespace zv::zip::testing {

using Bytes = std::vector<uint8_t>;

inline std::string source_path(std::string_view relative) {
  return std::string(ZARVIK_SOURCE_DIR) + "/" + std::string(relative);
}
inline std::string corpus_path(std::string_view name) {
  return std::string(ZARVIK_FIXTURES_DIR) + "/corpus/libarchive/" + std::string(name);
}

inline Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The shared scratch directory and little-endian writers, by the names the
// decoding tests use.
using test_support::crc32_of;
using test_support::put_u16;
using test_support::put_u32;
using test_support::ScratchDir;

// Runs a shell command in `dir`; true on exit status 0.
inline bool run_in(const ScratchDir& dir, const std::string& command) {
  const std::string line = "cd '" + dir.path() + "' && ( " + command + " ) >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

// Compressible but not trivial content: numbered text lines mixed with
// pseudo-random bytes, so each method has matches, literals and several
// input windows to work through.
inline Bytes sample_content(size_t size, uint32_t seed = 1) {
  Bytes out;
  out.reserve(size);
  uint32_t state = seed;
  size_t line = 0;
  while (out.size() < size) {
    std::string text = "line " + std::to_string(line++) + " of the sample, some words repeat\n";
    out.insert(out.end(), text.begin(), text.end());
    for (int i = 0; i < 24; ++i) {
      state = state * 1103515245u + 12345u;
      out.push_back(static_cast<uint8_t>(state >> 24));
    }
  }
  out.resize(size);
  return out;
}

inline MethodKind kind_of_method(uint16_t raw) { return method_kind_of(raw); }

// An archive held in memory together with its entry table.
struct LoadedArchive {
  Bytes bytes;
  OpenedArchive archive;

  LoadedArchive() = default;
  LoadedArchive(const LoadedArchive&) = delete;
  LoadedArchive& operator=(const LoadedArchive&) = delete;

  // Index of the entry named `name`, or the table size when absent.
  size_t index_of(std::string_view name) const {
    for (size_t i = 0; i < archive.entries.size(); ++i) {
      if (archive.entries[i].name == name) return i;
    }
    return archive.entries.size();
  }
};

// Reads the central directory of a plain archive (one end record at the very
// end or followed by a comment, no prepended data; ZIP64 sizes and the AES
// field are understood). Enough for the archives the tools here write.
inline bool load_archive(Bytes bytes, LoadedArchive* out) {
  out->bytes = std::move(bytes);
  const Bytes& b = out->bytes;
  if (b.size() < 22) return false;
  size_t eocd = b.size() - 22;
  while (true) {
    if (ByteReader::load_u32le(&b[eocd]) == 0x06054b50) break;
    if (eocd == 0) return false;
    --eocd;
  }
  ByteReader end(&b[eocd], 22);
  uint16_t count = 0;
  uint32_t cd_size = 0, cd_offset = 0;
  end.skip(10);
  end.get_u16le(&count);
  end.get_u32le(&cd_size);
  end.get_u32le(&cd_offset);
  if (cd_offset > b.size()) return false;
  ByteReader cd(&b[cd_offset], b.size() - cd_offset);
  OpenedArchive& archive = out->archive;
  archive.bytes = b.data();
  archive.size = b.size();
  archive.directory_start = cd_offset;
  for (uint16_t i = 0; i < count; ++i) {
    uint32_t signature = 0, crc = 0, csize = 0, usize = 0, external = 0, local = 0;
    uint16_t made_by = 0, needed = 0, flags = 0, method = 0, time = 0, date = 0;
    uint16_t name_len = 0, extra_len = 0, comment_len = 0, disk = 0, internal = 0;
    if (!cd.get_u32le(&signature) || signature != 0x02014b50) return false;
    cd.get_u16le(&made_by), cd.get_u16le(&needed), cd.get_u16le(&flags), cd.get_u16le(&method);
    cd.get_u16le(&time), cd.get_u16le(&date), cd.get_u32le(&crc), cd.get_u32le(&csize);
    cd.get_u32le(&usize), cd.get_u16le(&name_len), cd.get_u16le(&extra_len);
    cd.get_u16le(&comment_len), cd.get_u16le(&disk), cd.get_u16le(&internal);
    cd.get_u32le(&external);
    if (!cd.get_u32le(&local)) return false;
    const uint8_t* name = nullptr;
    ByteReader extra;
    if (!cd.get_bytes(name_len, &name) || !cd.take(extra_len, &extra) || !cd.skip(comment_len)) return false;
    EntryRecord record;
    record.raw_name.assign(reinterpret_cast<const char*>(name), name_len);
    record.name = record.raw_name;
    record.encrypted = flags & 1;
    record.has_eos_marker = flags & 2;
    record.data_descriptor = flags & 8;
    record.method_raw = method;
    record.method = kind_of_method(method);
    record.crc32 = crc;
    record.compressed_size = csize;
    record.uncompressed_size = usize;
    record.local_header_position = local;
    record.external_attributes = external;
    while (extra.size() >= 4) {
      uint16_t id = 0, len = 0;
      extra.get_u16le(&id), extra.get_u16le(&len);
      ByteReader field;
      if (!extra.take(len, &field)) break;
      if (id == 0x0001) {
        record.large_file = true;
        uint64_t value = 0;
        if (usize == 0xFFFFFFFF && field.get_u64le(&value)) record.uncompressed_size = value;
        if (csize == 0xFFFFFFFF && field.get_u64le(&value)) record.compressed_size = value;
        if (local == 0xFFFFFFFF && field.get_u64le(&value)) record.local_header_position = value;
      } else if (id == 0x9901 && len == 7) {
        AesInfo aes;
        field.get_u16le(&aes.vendor_version);
        field.skip(2);
        field.get_u8(&aes.strength);
        field.get_u16le(&aes.real_method);
        record.aes = aes;
        record.method_raw = aes.real_method;
        record.method = kind_of_method(aes.real_method);
      }
    }
    archive.entries.push_back(std::move(record));
  }
  return true;
}

// Bytes of a one-entry archive: local header (with `local_extra`), the raw
// entry data, central directory header and end record.
struct EntrySpec {
  std::string name = "entry";
  uint16_t method = 0;
  uint16_t flags = 0;
  Bytes data;  // the entry data exactly as stored
  uint32_t crc = 0;
  uint64_t uncompressed_size = 0;
  Bytes local_extra;
  Bytes central_extra;
};

inline Bytes build_one_entry_archive(const EntrySpec& spec) {
  Bytes out;
  put_u32(out, 0x04034b50);
  put_u16(out, 63), put_u16(out, spec.flags), put_u16(out, spec.method);
  put_u16(out, 0), put_u16(out, 0x21);
  put_u32(out, spec.crc), put_u32(out, static_cast<uint32_t>(spec.data.size()));
  put_u32(out, static_cast<uint32_t>(spec.uncompressed_size));
  put_u16(out, static_cast<uint16_t>(spec.name.size())), put_u16(out, static_cast<uint16_t>(spec.local_extra.size()));
  out.insert(out.end(), spec.name.begin(), spec.name.end());
  out.insert(out.end(), spec.local_extra.begin(), spec.local_extra.end());
  out.insert(out.end(), spec.data.begin(), spec.data.end());
  const uint32_t cd_offset = static_cast<uint32_t>(out.size());
  put_u32(out, 0x02014b50);
  put_u16(out, 0x031e), put_u16(out, 63), put_u16(out, spec.flags), put_u16(out, spec.method);
  put_u16(out, 0), put_u16(out, 0x21);
  put_u32(out, spec.crc), put_u32(out, static_cast<uint32_t>(spec.data.size()));
  put_u32(out, static_cast<uint32_t>(spec.uncompressed_size));
  put_u16(out, static_cast<uint16_t>(spec.name.size())), put_u16(out, static_cast<uint16_t>(spec.central_extra.size()));
  put_u16(out, 0), put_u16(out, 0), put_u16(out, 0), put_u32(out, 0100644u << 16), put_u32(out, 0);
  out.insert(out.end(), spec.name.begin(), spec.name.end());
  out.insert(out.end(), spec.central_extra.begin(), spec.central_extra.end());
  const uint32_t cd_size = static_cast<uint32_t>(out.size()) - cd_offset;
  put_u32(out, 0x06054b50);
  put_u16(out, 0), put_u16(out, 0), put_u16(out, 1), put_u16(out, 1);
  put_u32(out, cd_size), put_u32(out, cd_offset), put_u16(out, 0);
  return out;
}

// A one-entry archive whose data is `data` (already compressed by the caller
// with `method`) for the decoded content `content`.
inline EntrySpec wrap(uint16_t method, Bytes data, const Bytes& content, uint16_t flags = 0) {
  EntrySpec spec;
  spec.method = method;
  spec.flags = flags;
  spec.data = std::move(data);
  spec.crc = crc32_of(content);
  spec.uncompressed_size = content.size();
  return spec;
}

// Everything an entry yields, and how the reading ended.
struct ReadOutcome {
  Bytes data;
  std::optional<std::string> error;  // the I/O error's text; none on a clean end
};

inline ReadOutcome read_to_end(EntryReader& reader, size_t chunk = 8192) {
  ReadOutcome outcome;
  Bytes buffer(chunk);
  while (true) {
    auto n = reader.read(buffer.data(), buffer.size());
    if (!n.ok()) {
      outcome.error = n.error().message;
      return outcome;
    }
    if (*n == 0) return outcome;
    outcome.data.insert(outcome.data.end(), buffer.begin(), buffer.begin() + static_cast<long>(*n));
  }
}

// Opens entry `index` and reads it to its end; an open failure is reported
// through its display text.
inline ReadOutcome open_and_read(OpenedArchive& archive, size_t index, size_t chunk = 8192) {
  auto reader = openEntry(archive, index);
  if (!reader.ok()) {
    ReadOutcome outcome;
    outcome.error = "open: " + reader.error().display();
    return outcome;
  }
  return read_to_end(*reader, chunk);
}

}  // namespace zv::zip::testing
