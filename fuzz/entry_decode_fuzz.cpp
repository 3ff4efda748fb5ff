// libFuzzer target for entry decoding: the first byte picks the method, the
// end-marker flag and the read size; the next two bytes are the declared
// uncompressed size; the rest is the entry's data. It is placed behind a
// local header in a one-entry archive and read to its end twice, with two
// read sizes that must give the same bytes and the same ending.
//
// Output is capped so that a small input that legitimately expands to
// gigabytes (all these formats allow it) does not stall the run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zip/decode/decode.h"
#include "zip/decode/entry_reader.h"

namespace {

constexpr uint16_t kMethods[] = {0, 8, 12, 14, 93, 95, 9, 98};
constexpr size_t kReadSizes[] = {1, 7, 512, 8192, 65536, 1 << 20};
constexpr size_t kMaxOutput = size_t{32} << 20;

struct Outcome {
  std::vector<uint8_t> data;
  std::string error;
  bool opened = false;
};

Outcome read_entry(zv::zip::OpenedArchive& archive, size_t read_size) {
  Outcome outcome;
  auto reader = zv::zip::openEntry(archive, 0);
  if (!reader.ok()) {
    outcome.error = reader.error().display();
    return outcome;
  }
  outcome.opened = true;
  std::vector<uint8_t> buffer(read_size);
  while (outcome.data.size() < kMaxOutput) {
    auto n = reader->read(buffer.data(), buffer.size());
    if (!n.ok()) {
      outcome.error = n.error().text();
      break;
    }
    if (*n == 0) break;
    outcome.data.insert(outcome.data.end(), buffer.begin(), buffer.begin() + static_cast<long>(*n));
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t selector = data[0];
  const uint16_t method = kMethods[selector & 7];
  const bool end_marker = selector & 8;
  const size_t read_size = kReadSizes[(selector >> 4) % (sizeof kReadSizes / sizeof kReadSizes[0])];
  const uint64_t declared_size = data[1] | (data[2] << 8);
  const uint8_t* entry_data = data + 3;
  const size_t entry_len = size - 3;

  // Local header (APPNOTE 4.3.7) with a one-byte name, then the data, and
  // nothing after it, so an over-read past the entry hits the end of the
  // allocation.
  std::vector<uint8_t> bytes(30 + 1 + entry_len);
  const uint8_t header[30] = {
      'P', 'K', 3, 4, 20, 0, 0, 0, static_cast<uint8_t>(method), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0,   0,   0, 0, 1,  0, 0, 0};
  std::memcpy(bytes.data(), header, sizeof header);
  bytes[30] = 'f';
  if (entry_len > 0) std::memcpy(bytes.data() + 31, entry_data, entry_len);

  zv::zip::OpenedArchive archive;
  archive.bytes = bytes.data();
  archive.size = bytes.size();
  zv::zip::EntryRecord record;
  record.name = "f";
  record.raw_name = "f";
  record.method_raw = method;
  record.method = zv::zip::method_kind_of(method);
  record.has_eos_marker = end_marker;
  record.compressed_size = entry_len;
  record.uncompressed_size = declared_size;
  archive.entries.push_back(record);

  // The read size must not change what the entry yields: the same bytes (up
  // to where both stopped), success or failure alike, and on success the
  // same length.
  // A failing read may discard what the decoder produced in that same call,
  // so on failure one output may be a shorter prefix of the other.
  const Outcome first = read_entry(archive, read_size);
  if (!first.opened) return 0;
  const Outcome second = read_entry(archive, 8192);
  const size_t common = std::min(first.data.size(), second.data.size());
  if (common > 0 && std::memcmp(first.data.data(), second.data.data(), common) != 0) __builtin_trap();
  const bool capped = first.data.size() >= kMaxOutput || second.data.size() >= kMaxOutput;
  // Both fail or both succeed. The texts may differ: libzstd reports some
  // corrupt frames as "Destination buffer is too small" when its output room
  // is small and as "Data corruption detected" when it is large.
  if (!capped && first.error.empty() != second.error.empty()) __builtin_trap();
  if (!capped && first.error.empty() && first.data.size() != second.data.size()) __builtin_trap();
  return 0;
}
