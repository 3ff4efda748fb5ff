// The compression methods an entry record can name.
#pragma once

#include <cstdint>

namespace zv::zip {

enum class MethodKind { Stored, Deflate, Deflate64, BZip2, Lzma, Zstd, Xz, Ppmd, Aes, Unsupported };

// Raw APPNOTE method number to kind: 0, 8, 9, 12, 14, 93, 95, 98, 99; others Unsupported.
MethodKind method_kind_of(uint16_t raw);

}  // namespace zv::zip
