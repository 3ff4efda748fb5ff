// The floor the ZIP extraction benchmark measures zarvik against: the
// compression library alone decoding the first entry of a one-entry archive
// into a file. Same shape of work as an extractor: the archive is read into
// memory first, the raw entry data goes to the decoder in 8 KiB input chunks,
// the output is checksummed (zlib's CRC-32) and written with write(2).
// Nothing here shares code with zarvik, so the floor does not move when
// zarvik's sources do.
//
// Usage: zip_decode_baseline ARCHIVE OUTPUT_FILE
// Prints one line: "<method> <bytes written> <crc32 hex> <ok|crc-mismatch>".
#include <bzlib.h>
#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kInChunk = 8192;
constexpr size_t kOutChunk = 1 << 16;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "zip_decode_baseline: %s\n", what);
  std::exit(1);
}

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t* p) { return u16(p) | (static_cast<uint32_t>(u16(p + 2)) << 16); }

std::vector<uint8_t> read_all(const char* path) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) die("cannot open archive");
  struct stat st {};
  fstat(fd, &st);
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) die("short read");
    done += static_cast<size_t>(n);
  }
  close(fd);
  return bytes;
}

class Sink {
 public:
  explicit Sink(const char* path) : fd_(open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666)) {
    if (fd_ < 0) die("cannot create output");
  }
  ~Sink() { close(fd_); }
  void put(const uint8_t* data, size_t len) {
    crc_ = crc32(crc_, data, static_cast<uInt>(len));
    total_ += len;
    while (len > 0) {
      const ssize_t n = write(fd_, data, len);
      if (n <= 0) die("write failed");
      data += n;
      len -= static_cast<size_t>(n);
    }
  }
  uint32_t crc() const { return static_cast<uint32_t>(crc_); }
  uint64_t total() const { return total_; }

 private:
  int fd_;
  uLong crc_ = crc32(0, nullptr, 0);
  uint64_t total_ = 0;
};

void copy_stored(const uint8_t* in, size_t len, Sink& sink) {
  for (size_t off = 0; off < len; off += kOutChunk) sink.put(in + off, std::min(kOutChunk, len - off));
}

void inflate_raw(const uint8_t* in, size_t len, Sink& sink) {
  z_stream s{};
  if (inflateInit2(&s, -15) != Z_OK) die("inflateInit2");
  std::vector<uint8_t> out(kOutChunk);
  size_t off = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (s.avail_in == 0) {
      if (off >= len) die("truncated deflate stream");
      const size_t n = std::min(kInChunk, len - off);
      s.next_in = const_cast<Bytef*>(in + off);
      s.avail_in = static_cast<uInt>(n);
      off += n;
    }
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&s, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) die("corrupt deflate stream");
    sink.put(out.data(), out.size() - s.avail_out);
  }
  inflateEnd(&s);
}

void bunzip(const uint8_t* in, size_t len, Sink& sink) {
  bz_stream s{};
  if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) die("BZ2_bzDecompressInit");
  std::vector<uint8_t> out(kOutChunk);
  size_t off = 0;
  int rc = BZ_OK;
  while (rc != BZ_STREAM_END) {
    if (s.avail_in == 0) {
      if (off >= len) die("truncated bzip2 stream");
      const size_t n = std::min(kInChunk, len - off);
      s.next_in = const_cast<char*>(reinterpret_cast<const char*>(in + off));
      s.avail_in = static_cast<unsigned>(n);
      off += n;
    }
    s.next_out = reinterpret_cast<char*>(out.data());
    s.avail_out = static_cast<unsigned>(out.size());
    rc = BZ2_bzDecompress(&s);
    if (rc != BZ_OK && rc != BZ_STREAM_END) die("corrupt bzip2 stream");
    sink.put(out.data(), out.size() - s.avail_out);
  }
  BZ2_bzDecompressEnd(&s);
}

// Shared loop for liblzma decoders; `limit` bounds the output for raw LZMA
// streams that carry no end marker.
void run_lzma(lzma_stream& s, const uint8_t* in, size_t len, uint64_t limit, Sink& sink) {
  std::vector<uint8_t> out(kOutChunk);
  size_t off = 0;
  lzma_ret rc = LZMA_OK;
  // Once LZMA_FINISH is given, liblzma wants it on every later call.
  lzma_action action = LZMA_RUN;
  while (rc != LZMA_STREAM_END && sink.total() < limit) {
    if (s.avail_in == 0) {
      if (off < len) {
        const size_t n = std::min(kInChunk, len - off);
        s.next_in = in + off;
        s.avail_in = n;
        off += n;
      }
      if (off >= len) action = LZMA_FINISH;
    }
    s.next_out = out.data();
    s.avail_out = std::min<uint64_t>(out.size(), limit - sink.total());
    rc = lzma_code(&s, action);
    if (rc != LZMA_OK && rc != LZMA_STREAM_END) {
      std::fprintf(stderr, "liblzma error %d after %llu bytes\n", static_cast<int>(rc),
                   static_cast<unsigned long long>(sink.total()));
      die("corrupt lzma/xz stream");
    }
    sink.put(out.data(), s.next_out - out.data());
  }
  lzma_end(&s);
}

// A ZIP LZMA entry: 2-byte version, 2-byte property size, 5 property bytes,
// then a raw LZMA1 stream.
void unlzma(const uint8_t* in, size_t len, uint64_t usize, Sink& sink) {
  if (len < 9 || u16(in + 2) != 5) die("bad LZMA entry header");
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, in + 4, 5) != LZMA_OK) die("bad LZMA properties");
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&s, filters) != LZMA_OK) die("lzma_raw_decoder");
  free(filters[0].options);
  run_lzma(s, in + 9, len - 9, usize, sink);
}

void unxz(const uint8_t* in, size_t len, Sink& sink) {
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&s, UINT64_MAX, 0) != LZMA_OK) die("lzma_stream_decoder");
  run_lzma(s, in, len, UINT64_MAX, sink);
}

void unzstd(const uint8_t* in, size_t len, Sink& sink) {
  ZSTD_DStream* d = ZSTD_createDStream();
  std::vector<uint8_t> out(kOutChunk);
  for (size_t off = 0; off < len;) {
    const size_t n = std::min(kInChunk, len - off);
    ZSTD_inBuffer ib{in + off, n, 0};
    off += n;
    // A full output buffer may leave decoded bytes inside the decoder even
    // when the input chunk is used up, so drain until it stops filling.
    bool full = true;
    while (ib.pos < ib.size || full) {
      ZSTD_outBuffer ob{out.data(), out.size(), 0};
      if (ZSTD_isError(ZSTD_decompressStream(d, &ob, &ib))) die("corrupt zstd stream");
      sink.put(out.data(), ob.pos);
      full = ob.pos == ob.size;
    }
  }
  ZSTD_freeDStream(d);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zip_decode_baseline ARCHIVE OUTPUT_FILE\n");
    return 2;
  }
  const std::vector<uint8_t> b = read_all(argv[1]);
  if (b.size() < 22) die("too small");
  size_t eocd = b.size() - 22;
  while (u32(&b[eocd]) != 0x06054b50) {
    if (eocd == 0) die("no end record");
    --eocd;
  }
  const size_t cd = u32(&b[eocd + 16]);
  if (cd + 46 > b.size() || u32(&b[cd]) != 0x02014b50) die("bad central directory");
  const uint16_t method = u16(&b[cd + 10]);
  const uint32_t crc = u32(&b[cd + 16]);
  const uint32_t csize = u32(&b[cd + 20]);
  const uint32_t usize = u32(&b[cd + 24]);
  const size_t local = u32(&b[cd + 42]);
  if (local + 30 > b.size() || u32(&b[local]) != 0x04034b50) die("bad local header");
  const size_t data = local + 30 + u16(&b[local + 26]) + u16(&b[local + 28]);
  if (data + csize > b.size()) die("entry data past the end");
  const uint8_t* in = b.data() + data;

  Sink sink(argv[2]);
  switch (method) {
    case 0: copy_stored(in, csize, sink); break;
    case 8: inflate_raw(in, csize, sink); break;
    case 12: bunzip(in, csize, sink); break;
    case 14: unlzma(in, csize, usize, sink); break;
    case 93: unzstd(in, csize, sink); break;
    case 95: unxz(in, csize, sink); break;
    default: die("method not handled by the baseline");
  }
  const bool ok = sink.crc() == crc && sink.total() == usize;
  std::printf("%u %llu %08x %s\n", method, static_cast<unsigned long long>(sink.total()), sink.crc(),
              ok ? "ok" : "crc-mismatch");
  return ok ? 0 : 1;
}
