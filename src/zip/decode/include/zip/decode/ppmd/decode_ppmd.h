// PPMd variant I revision 1 (ZIP method 98): our own streaming decoder. The
// entry data starts with the 2-byte parameter word, which the decoder reads.
#pragma once

#include "zip/decode/stream_decoder.h"

namespace zv::zip {

DecoderResult make_ppmd_decoder();

}  // namespace zv::zip
