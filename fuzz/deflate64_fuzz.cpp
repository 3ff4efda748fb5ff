// Fuzzes the Deflate64 decoder. The first input byte picks how the stream is
// cut into input windows and how large the output buffers are; the rest is
// the stream. Each input is decoded twice: once in the entry reader's usual
// 8192-byte windows into a 1 MiB buffer, once split as the first byte says.
// Both runs must stop (finish or fail with "invalid deflate64"), keep to the
// decoder contract on every call, and agree: how the input is split must
// never change whether the stream is valid or what comes out of it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zip/decode/deflate64/decode_deflate64.h"

namespace {

// A bit flip can turn a few bytes into many megabytes (a length code 285 is
// up to 65538 bytes for 18 bits); past this much output both runs stop and
// compare what they have.
constexpr size_t kOutputCap = size_t{16} << 20;

struct Split {
  size_t window;  // 0: random in [1, 8192]
  size_t out;     // 0: random in [1, 70000]
};

Split split_for(uint8_t selector) {
  static constexpr size_t kWindows[8] = {1, 2, 3, 7, 64, 1000, 8192, 0};
  static constexpr size_t kOuts[8] = {1, 2, 7, 300, 8192, 65536, 1 << 20, 0};
  return {kWindows[selector & 7], kOuts[(selector >> 3) & 7]};
}

struct Run {
  bool finished = false;
  bool failed = false;
  std::vector<uint8_t> output;
};

[[noreturn]] void contract_broken(int line) {
  std::fprintf(stderr, "deflate64_fuzz: check at line %d failed\n", line);
  std::abort();
}
#define CHECK(condition)                         \
  do {                                           \
    if (!(condition)) contract_broken(__LINE__); \
  } while (0)

Run decode(const uint8_t* stream, size_t size, Split split, uint32_t seed) {
  uint32_t state = seed | 1;
  auto next_random = [&](size_t most) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return 1 + state % most;
  };
  Run run;
  auto made = zv::zip::make_deflate64_decoder();
  CHECK(made.ok());
  zv::zip::StreamDecoder& decoder = **made;
  std::vector<uint8_t> buffer(split.out == 0 ? 70000 : split.out);
  size_t position = 0;
  size_t window = 0;
  for (;;) {
    if (window == 0 && position < size) {
      window = std::min(size - position, split.window == 0 ? next_random(8192) : split.window);
    }
    const bool input_ended = position + window == size;
    const size_t out_cap = split.out == 0 ? next_random(buffer.size()) : buffer.size();
    auto step = decoder.decode(stream + position, window, input_ended, buffer.data(), out_cap);
    if (!step.ok()) {
      CHECK(step.error() == "invalid deflate64");
      run.failed = true;
      return run;
    }
    const zv::zip::DecodeProgress progress = step.value();
    CHECK(progress.consumed <= window && progress.produced <= out_cap);
    CHECK(progress.consumed != 0 || progress.produced != 0 || progress.finished);
    run.output.insert(run.output.end(), buffer.begin(), buffer.begin() + progress.produced);
    position += progress.consumed;
    window -= progress.consumed;
    if (progress.finished) {
      run.finished = true;
      return run;
    }
    if (run.output.size() >= kOutputCap) {
      run.output.resize(kOutputCap);
      return run;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* stream = data + 1;
  const size_t stream_size = size - 1;
  const Run plain = decode(stream, stream_size, Split{8192, 1 << 20}, 1);
  const Run split = decode(stream, stream_size, split_for(data[0]), 0x9E3779B9u * (data[0] + 1));
  // A failing run hands out a split-dependent part of the output before the
  // failure, and a run at the cap stops early, so those are compared on
  // their common part; a stream that finishes one way must finish the other
  // way with the same bytes.
  const bool plain_capped = !plain.finished && !plain.failed;
  const bool split_capped = !split.finished && !split.failed;
  if (!plain_capped && !split_capped) CHECK(plain.finished == split.finished);
  if (plain.finished && split.finished) CHECK(plain.output == split.output);
  const size_t common = std::min(plain.output.size(), split.output.size());
  for (size_t i = 0; i < common; ++i) CHECK(plain.output[i] == split.output[i]);
  return 0;
}
