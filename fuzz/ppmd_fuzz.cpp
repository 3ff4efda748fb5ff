// libFuzzer target for the PPMd (ZIP method 98) decoder.
//
// The first input byte picks how the data is split into windows and how much
// output each call asks for, the rest is the entry data. The memory field of
// the parameter word is capped at 16 MiB so that runs are not dominated by
// allocating and touching 256 MiB models; orders and restoration methods stay
// as the input says. Output is bounded so that a stream that decodes forever
// (a valid model can emit symbols without end) still ends each run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "zip/decode/ppmd/decode_ppmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t shape = data[0];
  std::vector<uint8_t> stream(data + 1, data + size);
  if (stream.size() >= 2) stream[1] &= 0xF0;  // memory field high nibble: at most 16 MiB

  static const size_t kWindows[] = {1, 2, 3, 7, 64, 511, 4096, 8192};
  static const size_t kOutputs[] = {1, 5, 64, 1000, 4096, 65536, 17, 300};
  const size_t window_limit = kWindows[shape & 7];
  const size_t out_chunk = kOutputs[(shape >> 3) & 7];
  const size_t output_limit = size_t{1} << 20;

  auto made = zv::zip::make_ppmd_decoder();
  if (!made.ok()) return 0;
  zv::zip::DecoderPtr decoder = std::move(made).value();
  std::vector<uint8_t> out(out_chunk);
  size_t pos = 0;
  size_t produced = 0;
  for (;;) {
    const size_t window = std::min(window_limit, stream.size() - pos);
    const bool input_ended = pos + window == stream.size();
    auto result = decoder->decode(stream.data() + pos, window, input_ended, out.data(), out.size());
    if (!result.ok()) break;
    if (result->consumed > window || result->produced > out.size()) std::abort();
    pos += result->consumed;
    produced += result->produced;
    if (result->finished) break;
    // The decoder must fail rather than stall once the input has ended.
    if (input_ended && result->consumed == 0 && result->produced == 0) std::abort();
    if (produced > output_limit) break;
  }
  return 0;
}
