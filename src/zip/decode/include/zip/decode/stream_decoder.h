// The interface every compression method's decoder implements, so that the
// entry reader can drive zlib, libbz2, liblzma, libzstd and our own Deflate64
// and PPMd decoders the same way.
//
// The entry reader feeds the entry's compressed bytes in windows of at most
// 8192 bytes and asks for output into the caller's buffer. Windows may split
// the stream anywhere (a decoder must cope with one byte at a time). A decoder
// keeps whatever unconsumed state it needs between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "result.h"

namespace zv::zip {

struct DecodeProgress {
  size_t consumed = 0;    // input bytes used from `in`
  size_t produced = 0;    // output bytes written to `out`
  bool finished = false;  // the decoder reached its end of stream
};

// The failure text of a decoder, e.g. "corrupt deflate stream"; it reaches
// JavaScript as "i/o error: " + text.
using DecodeResult = Result<DecodeProgress, std::string>;

class StreamDecoder {
 public:
  virtual ~StreamDecoder() = default;
  // Decodes from in[0, in_len) into out[0, out_cap). `input_ended` is true when
  // no compressed bytes follow `in` (the entry's data is exhausted). A call that
  // can neither consume nor produce anything while input_ended is true and the
  // stream is unfinished must fail (truncated stream), never return no progress:
  // the caller relies on that to terminate.
  virtual DecodeResult decode(const uint8_t* in, size_t in_len, bool input_ended, uint8_t* out, size_t out_cap) = 0;
};

using DecoderPtr = std::unique_ptr<StreamDecoder>;
using DecoderResult = Result<DecoderPtr, std::string>;

}  // namespace zv::zip
