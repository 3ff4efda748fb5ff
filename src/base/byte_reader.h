// Bounds-checked reading of untrusted bytes.
//
// Every read checks the remaining length before it touches memory and moves
// the cursor only on success, in the manner of BoringSSL's CBS. A record is
// parsed through a sub-reader (`take`) so that it can never read past its own
// end, and callers check `empty()` where a structure must be used up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zv {

class ByteReader {
 public:
  ByteReader() = default;
  ByteReader(const uint8_t* data, size_t len) : data_(data), len_(len) {}

  const uint8_t* data() const { return data_; }
  size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }

  bool skip(size_t n) {
    if (len_ < n) return false;
    advance(n);
    return true;
  }
  bool get_u8(uint8_t* out) {
    if (len_ < 1) return false;
    *out = data_[0];
    advance(1);
    return true;
  }
  bool get_u16le(uint16_t* out) {
    if (len_ < 2) return false;
    *out = static_cast<uint16_t>(data_[0] | (data_[1] << 8));
    advance(2);
    return true;
  }
  bool get_u32le(uint32_t* out) {
    if (len_ < 4) return false;
    *out = load_u32le(data_);
    advance(4);
    return true;
  }
  bool get_u64le(uint64_t* out) {
    if (len_ < 8) return false;
    *out = static_cast<uint64_t>(load_u32le(data_)) | (static_cast<uint64_t>(load_u32le(data_ + 4)) << 32);
    advance(8);
    return true;
  }
  // Points `out` at the next n bytes (no copy).
  bool get_bytes(size_t n, const uint8_t** out) {
    if (len_ < n) return false;
    *out = data_;
    advance(n);
    return true;
  }
  // Splits off the next n bytes as a reader of their own.
  bool take(size_t n, ByteReader* out) {
    if (len_ < n) return false;
    *out = ByteReader(data_, n);
    advance(n);
    return true;
  }

  static uint32_t load_u32le(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
  }

 private:
  void advance(size_t n) {
    data_ += n;
    len_ -= n;
  }

  const uint8_t* data_ = nullptr;
  size_t len_ = 0;
};

}  // namespace zv
