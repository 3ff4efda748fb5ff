// The 4-byte signatures that start each record of an archive, as they lie in
// the file ("PK" and two record bytes), and as the little-endian value a
// ByteReader reads from them.
#pragma once

#include <cstdint>

namespace zv::zip {

using RecordSignature = uint8_t[4];

inline constexpr RecordSignature kLocalHeaderSignature = {'P', 'K', 3, 4};
inline constexpr RecordSignature kCentralHeaderSignature = {'P', 'K', 1, 2};
inline constexpr RecordSignature kEndRecordSignature = {'P', 'K', 5, 6};
inline constexpr RecordSignature kZip64LocatorSignature = {'P', 'K', 6, 7};
inline constexpr RecordSignature kZip64EndRecordSignature = {'P', 'K', 6, 6};

constexpr uint32_t signature_value(const RecordSignature& signature) {
  return uint32_t{signature[0]} | uint32_t{signature[1]} << 8 | uint32_t{signature[2]} << 16 |
         uint32_t{signature[3]} << 24;
}

}  // namespace zv::zip
