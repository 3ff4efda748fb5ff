// Lazy, linear signature indexing over the archive buffer.
#include "zip/open/signature_index.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace zv::zip {

SignatureIndex::SignatureIndex(const uint8_t* bytes, size_t size, const uint8_t* signature)
    : bytes_(bytes), size_(size), signature_(signature), covered_from_(size) {}

bool SignatureIndex::occurs_at(size_t position) const {
  return position <= size_ && size_ - position >= kSignatureBytes &&
         std::memcmp(bytes_ + position, signature_, kSignatureBytes) == 0;
}

void SignatureIndex::cover_from(size_t from) {
  if (from >= covered_from_) return;
  // Occurrences starting in [from, covered_from_) lie within this window: one
  // starting at covered_from_ - 1 ends 3 bytes past it.
  const size_t window_end = std::min(size_, covered_from_ + kSignatureBytes - 1);
  std::vector<size_t> ascending;
  const uint8_t* cursor = bytes_ + from;
  const uint8_t* const end = bytes_ + window_end;
  while (static_cast<size_t>(end - cursor) >= kSignatureBytes) {
    const void* hit = memmem(cursor, static_cast<size_t>(end - cursor), signature_, kSignatureBytes);
    if (hit == nullptr) break;
    const auto* found = static_cast<const uint8_t*>(hit);
    ascending.push_back(static_cast<size_t>(found - bytes_));
    cursor = found + 1;
  }
  descending_.insert(descending_.end(), ascending.rbegin(), ascending.rend());
  covered_from_ = from;
}

std::optional<size_t> SignatureIndex::lowest_at_or_after(size_t from) {
  cover_from(from);
  // descending_ is sorted highest first: the lowest one >= from is the last
  // element before the first one below `from`.
  auto below = std::lower_bound(descending_.begin(), descending_.end(), from,
                                [](size_t position, size_t bound) { return position >= bound; });
  if (below == descending_.begin()) return std::nullopt;
  return *(below - 1);
}

std::optional<size_t> SignatureIndex::highest_below(size_t limit) {
  for (;;) {
    auto found = std::lower_bound(descending_.begin(), descending_.end(), limit,
                                  [](size_t position, size_t bound) { return position >= bound; });
    if (found != descending_.end()) return *found;
    if (covered_from_ == 0) return std::nullopt;
    // Everything in [covered_from_, size) is indexed and nothing there is
    // below the limit: index the next chunk down, doubling so that a long
    // signature-free stretch costs few scans.
    const size_t target = std::min(covered_from_, limit);
    const size_t step = std::min(target, next_chunk_);
    next_chunk_ = std::min<size_t>(next_chunk_ * 2, size_t{1} << 30);
    cover_from(target - step);
  }
}

}  // namespace zv::zip
