// Limits and exact sizes against the declared and the decoded bytes.
#include "zip/extract/size_budget.h"

#include <algorithm>
#include <limits>
#include <string>

namespace zv::zip {
namespace {

constexpr uint64_t kUnbounded = std::numeric_limits<uint64_t>::max();

ArchiveError limit_error(std::string text) {
  return ArchiveError::io(IoError::custom(std::move(text), FailureTag::Limit));
}

ArchiveError too_many_entries(uint64_t limit) {
  return limit_error("archive has more entries than the limit of " + std::to_string(limit));
}

ArchiveError entry_too_large(uint64_t limit) {
  return limit_error("entry is larger than the size limit of " + std::to_string(limit) + " bytes");
}

ArchiveError archive_too_large(uint64_t limit) {
  return limit_error("archive is larger than the total size limit of " + std::to_string(limit) + " bytes");
}

ArchiveError size_mismatch(const char* longer_or_shorter, uint64_t declared) {
  return ArchiveError::io(IoError::custom(std::string("entry is ") + longer_or_shorter + " than its declared size of " +
                                              std::to_string(declared) + " bytes",
                                          FailureTag::SizeMismatch));
}

uint64_t saturating_add(uint64_t a, uint64_t b) { return b > kUnbounded - a ? kUnbounded : a + b; }

}  // namespace

ArchiveResult<Unit> SizeBudget::check_declared(const OpenedArchive& archive, const std::vector<bool>& chosen) const {
  if (options_.max_entries) {
    uint64_t count = 0;
    for (size_t index = 0; index < archive.entries.size(); ++index) {
      if (chosen[index] && ++count > *options_.max_entries) {
        return fail(too_many_entries(*options_.max_entries).with_entry(archive.entries[index].name));
      }
    }
  }
  uint64_t total = 0;
  for (size_t index = 0; index < archive.entries.size(); ++index) {
    if (!chosen[index]) continue;
    const EntryRecord& record = archive.entries[index];
    if (options_.max_entry_bytes && record.uncompressed_size > *options_.max_entry_bytes) {
      return fail(entry_too_large(*options_.max_entry_bytes).with_entry(record.name));
    }
    total = saturating_add(total, record.uncompressed_size);
    if (options_.max_total_bytes && total > *options_.max_total_bytes) {
      return fail(archive_too_large(*options_.max_total_bytes).with_entry(record.name));
    }
  }
  return Unit{};
}

void SizeBudget::start_entry(uint64_t declared_size) {
  declared_ = declared_size;
  entry_bytes_ = 0;
}

uint64_t SizeBudget::allowance() const {
  uint64_t left = kUnbounded;
  if (options_.max_entry_bytes) left = std::min(left, *options_.max_entry_bytes - entry_bytes_);
  if (options_.max_total_bytes) left = std::min(left, *options_.max_total_bytes - total_bytes_);
  if (options_.exact_sizes) left = std::min(left, declared_ - entry_bytes_);
  return left;
}

size_t SizeBudget::next_read(size_t wanted) const {
  const uint64_t left = allowance();
  // One byte past the allowance shows it exceeded.
  if (left >= wanted) return wanted;
  return static_cast<size_t>(left + 1);
}

ArchiveResult<Unit> SizeBudget::add(size_t n) {
  entry_bytes_ += n;
  total_bytes_ = saturating_add(total_bytes_, n);
  if (options_.max_entry_bytes && entry_bytes_ > *options_.max_entry_bytes) {
    return fail(entry_too_large(*options_.max_entry_bytes));
  }
  if (options_.max_total_bytes && total_bytes_ > *options_.max_total_bytes) {
    return fail(archive_too_large(*options_.max_total_bytes));
  }
  if (options_.exact_sizes && entry_bytes_ > declared_) return fail(size_mismatch("longer", declared_));
  return Unit{};
}

ArchiveResult<Unit> SizeBudget::finish_entry() const {
  if (options_.exact_sizes && entry_bytes_ < declared_) return fail(size_mismatch("shorter", declared_));
  return Unit{};
}

bool SizeBudget::accepts_whole(uint64_t n) const {
  const uint64_t entry = saturating_add(entry_bytes_, n);
  if (options_.max_entry_bytes && entry > *options_.max_entry_bytes) return false;
  if (options_.max_total_bytes && saturating_add(total_bytes_, n) > *options_.max_total_bytes) return false;
  return !options_.exact_sizes || entry == declared_;
}

bool is_size_refusal(const ArchiveError& error) {
  return error.os_error() == 0 && (error.tag() == FailureTag::Limit || error.tag() == FailureTag::SizeMismatch);
}

}  // namespace zv::zip
