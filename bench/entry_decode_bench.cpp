// Entry decoding throughput: the entry reader against the bare library
// decoding the same data in one call into one buffer (no CRC), for the first
// entry of a one-entry archive. Built by hand (not part of the CMake build):
//   g++ -std=c++20 -O2 -DNDEBUG -Isrc -Ibench bench/entry_decode_bench.cpp \
//       build/src/zip/libzarvik_zip.a -lz -lbz2 -llzma -lzstd
//
// Usage: entry_decode_bench ARCHIVE [REPS]
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "byte_reader.h"
#include "zip/decode/crc32.h"
#include "zip/decode/entry_reader.h"
#include "zip/open/open.h"

namespace {

// The fastest of `reps` runs: on a shared machine the minimum is the
// figure least disturbed by other work.
template <typename Fn>
double min_seconds(int reps, Fn&& fn) {
  // Larger than any real timing, so the first run replaces it. With reps of zero or less the loop
  // is skipped and this value is returned.
  double best = 1e300;
  for (int i = 0; i < reps; ++i) {
    const double t0 = zarvik_bench::now_seconds();
    fn();
    best = std::min(best, zarvik_bench::now_seconds() - t0);
  }
  return best;
}

using zv::ByteReader;
using zv::zip::MethodKind;

// Maps the method number stored in the ZIP headers. Unlisted numbers become Unsupported, which
// bare_decode treats like Stored, as a plain copy.
MethodKind kind_of(uint16_t raw) {
  switch (raw) {
    case 0: return MethodKind::Stored;
    case 8: return MethodKind::Deflate;
    case 12: return MethodKind::BZip2;
    case 14: return MethodKind::Lzma;
    case 93: return MethodKind::Zstd;
    case 95: return MethodKind::Xz;
    default: return MethodKind::Unsupported;
  }
}

// The first central directory entry, no ZIP64; enough for the workloads.
bool load_first_entry(const std::vector<uint8_t>& b, zv::zip::OpenedArchive* archive) {
  // The end record takes 22 bytes when no archive comment follows it, so the search starts there
  // and steps back one byte at a time. In a 1000-byte file with a 10-byte comment it starts at 978
  // and stops at 968.
  size_t eocd = b.size() - 22;
  while (ByteReader::load_u32le(&b[eocd]) != 0x06054b50) {
    if (eocd == 0) return false;
    --eocd;
  }
  // Offset 16 of the end record holds the position of the central directory, whose first header is
  // read next.
  const uint32_t cd = ByteReader::load_u32le(&b[eocd + 16]);
  ByteReader header(&b[cd], b.size() - cd);
  uint32_t signature = 0, crc = 0, csize = 0, usize = 0, local = 0;
  uint16_t flags = 0, method = 0;
  // The reads and skips must keep this order, since each moves the reader on. The first two skips
  // pass the versions and the time and date; the skip of 14 passes the lengths, disk number and
  // attributes, from offset 28 to the local header position at 42.
  header.get_u32le(&signature);
  header.skip(4);
  header.get_u16le(&flags);
  header.get_u16le(&method);
  header.skip(4);
  header.get_u32le(&crc);
  header.get_u32le(&csize);
  header.get_u32le(&usize);
  header.skip(14);
  header.get_u32le(&local);
  zv::zip::EntryRecord record;
  record.method_raw = method;
  record.method = kind_of(method);
  // For LZMA entries, flag bit 1 (value 2) says that the stream ends with an end marker.
  record.has_eos_marker = flags & 2;
  record.crc32 = crc;
  record.compressed_size = csize;
  record.uncompressed_size = usize;
  record.local_header_position = local;
  // The archive only points into b, so the vector must outlive it and must not be resized
  // meanwhile.
  archive->bytes = b.data();
  archive->size = b.size();
  archive->entries.push_back(record);
  // The signature is tested last, after the record was added, so on false the archive is already
  // filled and the caller has to discard it.
  return signature == 0x02014b50;
}

size_t bare_decode(MethodKind kind, const uint8_t* in, size_t in_len, std::vector<uint8_t>& out,
                   uint64_t uncompressed_size) {
  switch (kind) {
    case MethodKind::Deflate: {
      z_stream s{};
      // Negative window bits select raw deflate, because ZIP entries carry no zlib header or
      // trailer; 15 means a 32 KiB window.
      inflateInit2(&s, -15);
      size_t total = 0;
      s.next_in = const_cast<Bytef*>(in);
      s.avail_in = static_cast<uInt>(in_len);
      s.next_out = out.data();
      s.avail_out = static_cast<uInt>(out.size());
      inflate(&s, Z_FINISH);
      total = s.total_out;
      inflateEnd(&s);
      return total;
    }
    case MethodKind::BZip2: {
      bz_stream s{};
      BZ2_bzDecompressInit(&s, 0, 0);
      s.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
      s.avail_in = static_cast<unsigned>(in_len);
      s.next_out = reinterpret_cast<char*>(out.data());
      s.avail_out = static_cast<unsigned>(out.size());
      BZ2_bzDecompress(&s);
      const size_t total = out.size() - s.avail_out;
      BZ2_bzDecompressEnd(&s);
      return total;
    }
    case MethodKind::Lzma: {
      // ZIP puts a 4-byte prefix (version and properties size) and 5 property bytes before the raw
      // LZMA stream, hence the offsets 4 and 9. The second filter entry only ends the list.
      lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
      lzma_properties_decode(&filters[0], nullptr, in + 4, 5);
      lzma_stream s = LZMA_STREAM_INIT;
      lzma_raw_decoder(&s, filters);
      // lzma_properties_decode allocated the options. The decoder has been set up from them by
      // now, so they are released here.
      free(filters[0].options);
      s.next_in = in + 9;
      s.avail_in = in_len - 9;
      s.next_out = out.data();
      s.avail_out = out.size();
      lzma_code(&s, LZMA_FINISH);
      const size_t total = s.total_out;
      lzma_end(&s);
      return total;
    }
    case MethodKind::Xz: {
      size_t in_pos = 0, out_pos = 0;
      // The largest value means no memory limit for the decoder.
      uint64_t memlimit = UINT64_MAX;
      lzma_stream_buffer_decode(&memlimit, 0, nullptr, in, &in_pos, in_len, out.data(), &out_pos, out.size());
      return out_pos;
    }
    case MethodKind::Zstd: return ZSTD_decompress(out.data(), out.size(), in, in_len);
    default: std::memcpy(out.data(), in, std::min<size_t>(in_len, out.size())); return in_len;
  }
  (void)uncompressed_size;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int reps = argc > 2 ? std::atoi(argv[2]) : 3;
  std::ifstream file(argv[1], std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  zv::zip::OpenedArchive archive;
  if (!load_first_entry(bytes, &archive)) return 1;
  // This copy is taken before openEntry fills the data start, so that field has to be read from
  // archive.entries[0] and not from here.
  const zv::zip::EntryRecord record = archive.entries[0];
  // The 1024 spare bytes keep the buffer non-empty even for an empty entry, and let the largest
  // read below ask for more than the entry holds.
  std::vector<uint8_t> out(record.uncompressed_size + 1024);

  size_t produced = 0;
  const double bare = min_seconds(reps, [&] {
    // Opening is inside the timed part, as it is in the entry reader's loop, so both sides of the
    // ratio include it.
    auto reader = zv::zip::openEntry(archive, 0);  // fills the data start
    const uint64_t start = *archive.entries[0].data_start;
    produced = bare_decode(record.method, bytes.data() + start, record.compressed_size, out, record.uncompressed_size);
  });
  const double crc_only = min_seconds(reps, [&] {
    // The volatile store keeps the checksum from being optimised away. This must follow the bare
    // decode, which sets produced and fills the buffer.
    volatile uint32_t crc = zv::zip::crc32_update(0, out.data(), produced);
    (void)crc;
  });
  std::printf("%s: %zu bytes; bare library %.3f s, crc32 alone %.3f s\n", argv[1], produced, bare, crc_only);
  for (size_t chunk : {size_t{8192}, size_t{1} << 20, out.size()}) {
    size_t total = 0;
    bool failed = false;
    const double ours = min_seconds(reps, [&] {
      auto reader = zv::zip::openEntry(archive, 0);
      total = 0;
      while (true) {
        // Each read overwrites the buffer from its start. The cap matters for small entries: one
        // of 5000 bytes has a buffer of 6024, so all three chunk sizes become reads of at most
        // 6024.
        auto n = reader->read(out.data(), std::min(chunk, out.size()));
        if (!n.ok()) {
          // Not reset between repetitions, so a single failing run marks the whole line as FAILED.
          failed = true;
          break;
        }
        if (*n == 0) break;
        total += *n;
      }
    });
    std::printf("  entry reader, %zu-byte reads: %.3f s (%.3fx bare)%s\n", chunk, ours, ours / bare,
                failed ? " FAILED" : "");
  }
  return 0;
}
