// The mapping of APPNOTE method numbers to the methods this reader knows.
#include "zip/open/method_kind.h"

namespace zv::zip {

MethodKind method_kind_of(uint16_t raw) {
  switch (raw) {
    case 0: return MethodKind::Stored;
    case 8: return MethodKind::Deflate;
    case 9: return MethodKind::Deflate64;
    case 12: return MethodKind::BZip2;
    case 14: return MethodKind::Lzma;
    case 93: return MethodKind::Zstd;
    case 95: return MethodKind::Xz;
    case 98: return MethodKind::Ppmd;
    case 99: return MethodKind::Aes;
    default: return MethodKind::Unsupported;
  }
}

}  // namespace zv::zip
