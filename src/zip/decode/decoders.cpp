// Picks the decoder for an entry's method.
#include "zip/decode/decoders.h"

#include "zip/decode/deflate64/decode_deflate64.h"
#include "zip/decode/ppmd/decode_ppmd.h"

namespace zv::zip {

// A true result here needs a matching case in make_decoder, except for Stored; a kind added to
// only one of the two switches is either refused or fails later.
bool decoder_available(MethodKind kind) {
  switch (kind) {
    case MethodKind::Stored:
    case MethodKind::Deflate:
    case MethodKind::BZip2:
    case MethodKind::Lzma:
    case MethodKind::Zstd:
    case MethodKind::Xz:
    case MethodKind::Deflate64:
    case MethodKind::Ppmd: return true;
    case MethodKind::Aes:
    case MethodKind::Unsupported: return false;
  }
  // Reached only when kind holds a value that no case names; such a value counts as not available.
  return false;
}

DecoderResult make_decoder(const EntryRecord& record) {
  switch (record.method) {
    case MethodKind::Deflate: return make_deflate_decoder();
    case MethodKind::BZip2: return make_bzip2_decoder();
    // The only factory here that takes entry fields, so both must be set in the record before this
    // call.
    case MethodKind::Lzma: return make_lzma_decoder(record.uncompressed_size, record.has_eos_marker);
    case MethodKind::Xz: return make_xz_decoder();
    case MethodKind::Zstd: return make_zstd_decoder();
    case MethodKind::Deflate64: return make_deflate64_decoder();
    case MethodKind::Ppmd: return make_ppmd_decoder();
    // Stored ends in the failure below although decoder_available returns true for it, so callers
    // must branch off stored entries first.
    case MethodKind::Stored:
    case MethodKind::Aes:
    case MethodKind::Unsupported: break;
  }
  // openEntry refuses these kinds before it asks for a decoder.
  return fail(std::string("no decoder for compression method ") + std::to_string(record.method_raw));
}

}  // namespace zv::zip
