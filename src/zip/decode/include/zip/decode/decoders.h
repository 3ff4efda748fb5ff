// The decoders behind the entry reader, one per compression method, and the
// factory that picks one for an entry.
//
// Each make_*_decoder lives in its own decode_<method>.cpp. The Deflate64 and
// PPMd decoders are declared in decode_deflate64.h and decode_ppmd.h.
#pragma once

#include <cstdint>

#include "zip/decode/stream_decoder.h"
#include "zip/open/open.h"

namespace zv::zip {

// The most memory an archive may make a decoder take (LZMA and XZ
// dictionaries). Real writers stay far below it: xz -9 and 7-Zip's ultra
// preset use 64 MiB, 7-Zip's largest dictionary is 1.5 GiB but only by hand.
// 1 GiB of dictionary plus a little room for the decoder's own state keeps
// every archive a sane writer produces decodable while a forged header cannot
// make us reserve gigabytes.
inline constexpr uint64_t kMaxDictionaryBytes = uint64_t{1} << 30;
inline constexpr uint64_t kDecoderMemoryLimit = kMaxDictionaryBytes + (uint64_t{1} << 20);

// Whether this build decodes entries of the given kind; openEntry refuses the
// others with "compression method not supported: N".
bool decoder_available(MethodKind kind);

// The decoder for a compressed entry (any kind for which decoder_available is
// true, except Stored, which needs none).
DecoderResult make_decoder(const EntryRecord& record);

// Deflate through ISA-L where the build has it, else zlib; the zlib decoder
// is also reachable on its own so that both are tested where both exist.
DecoderResult make_deflate_decoder();
DecoderResult make_zlib_deflate_decoder();
DecoderResult make_bzip2_decoder();
// `uncompressed_size` and `has_eos_marker` come from the entry record: without
// an end-of-stream marker an LZMA stream ends at the declared size (APPNOTE).
DecoderResult make_lzma_decoder(uint64_t uncompressed_size, bool has_eos_marker);
DecoderResult make_xz_decoder();
DecoderResult make_zstd_decoder();

}  // namespace zv::zip
