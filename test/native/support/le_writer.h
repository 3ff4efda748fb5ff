// Little-endian writers for the records tests build by hand (ZIP headers,
// extra fields), into a std::string or a byte vector alike, and the CRC-32
// those records carry, taken from zlib so that it never depends on the code
// under test.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zv::test_support {

template <typename Bytes>
void put_u16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<typename Bytes::value_type>(v & 0xFF));
  out.push_back(static_cast<typename Bytes::value_type>(v >> 8));
}
template <typename Bytes>
void put_u32(Bytes& out, uint32_t v) {
  put_u16(out, static_cast<uint16_t>(v & 0xFFFF));
  put_u16(out, static_cast<uint16_t>(v >> 16));
}
template <typename Bytes>
void put_u64(Bytes& out, uint64_t v) {
  put_u32(out, static_cast<uint32_t>(v & 0xFFFFFFFF));
  put_u32(out, static_cast<uint32_t>(v >> 32));
}

// Overwrites bytes[at, at + width) with `v`, little-endian; out of range
// throws, so a test that patches past its record fails instead of writing
// past the buffer.
template <typename Bytes>
void patch_le(Bytes& bytes, size_t at, uint64_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) bytes.at(at + i) = static_cast<typename Bytes::value_type>((v >> (8 * i)) & 0xFF);
}
template <typename Bytes>
void patch_u16(Bytes& bytes, size_t at, uint16_t v) {
  patch_le(bytes, at, v, 2);
}
template <typename Bytes>
void patch_u32(Bytes& bytes, size_t at, uint32_t v) {
  patch_le(bytes, at, v, 4);
}
template <typename Bytes>
void patch_u64(Bytes& bytes, size_t at, uint64_t v) {
  patch_le(bytes, at, v, 8);
}

inline uint32_t crc32_of(std::string_view bytes) {
  return static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}
inline uint32_t crc32_of(const std::vector<uint8_t>& bytes) {
  return static_cast<uint32_t>(crc32_z(0, bytes.data(), bytes.size()));
}

}  // namespace zv::test_support
