#include "zip/open/local_header.h"

#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "byte_reader.h"
#include "zip/open/archive_file.h"
#include "zip/open/record_signatures.h"

namespace zv::zip {

ArchiveResult<uint64_t> locate_data(const OpenedArchive& archive, uint64_t position, ArchiveFile* file) {
  if (position > archive.size || archive.size - position < kLocalHeaderBytes) {
    return fail(ArchiveError::malformed("Unexpected end of " + std::string(kLocalHeaderId)));
  }
  // Copied out of the archive's memory under its lifetime, or read through
  // the file's window.
  std::array<uint8_t, kLocalHeaderBytes> copied{};
  const uint8_t* header_bytes = copied.data();
  if (archive.bytes != nullptr) {
    const LifetimeRead read(archive.bytes_lifetime.get());
    if (!read.alive())
      return fail(ArchiveError::io(IoError::custom(kArchiveMemoryGoneText, FailureTag::SourceChanged)));
    std::memcpy(copied.data(), archive.bytes + position, kLocalHeaderBytes);
  } else {
    auto got = (file != nullptr ? file : archive.source_file.get())->view(position, kLocalHeaderBytes);
    if (!got.ok()) return fail(ArchiveError::io(std::move(got).error()));
    // The file shrank since it was opened: what the buffer's end would say.
    if (got.value().second < kLocalHeaderBytes) {
      return fail(ArchiveError::malformed("Unexpected end of " + std::string(kLocalHeaderId)));
    }
    header_bytes = got.value().first;
  }
  ByteReader header(header_bytes, kLocalHeaderBytes);
  uint32_t signature = 0;
  uint16_t name_len = 0;
  uint16_t extra_len = 0;
  // The header holds 30 bytes, so these reads cannot fail.
  (void)header.get_u32le(&signature);
  if (signature != signature_value(kLocalHeaderSignature)) {
    return fail(ArchiveError::malformed("Invalid local file header"));
  }
  (void)header.skip(22);  // version, flags, method, time, date, CRC, sizes
  (void)header.get_u16le(&name_len);
  (void)header.get_u16le(&extra_len);
  // position < size, so this sum stays far below 2^64.
  return position + kLocalHeaderBytes + name_len + extra_len;
}

}  // namespace zv::zip
