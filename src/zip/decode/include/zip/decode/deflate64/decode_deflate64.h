// Deflate64 ("enhanced deflate", ZIP method 9): our own streaming decoder.
#pragma once

#include "zip/decode/stream_decoder.h"

namespace zv::zip {

// Failure text for every malformed stream: "invalid deflate64".
DecoderResult make_deflate64_decoder();

}  // namespace zv::zip
