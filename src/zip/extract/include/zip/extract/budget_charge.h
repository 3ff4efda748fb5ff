// Memory held outside any extraction (an entry stream's decoded chunks and
// its decoder state) counted in the process's extraction budget
// (extraction_settings.h) while a BudgetCharge lives. It is charged at once
// and never waited for: decode-ahead workers hold back for it, and a writer
// waiting for memory never waits for it (only the stream's consumer can
// give it back).
#pragma once

#include <cstdint>

namespace zv::zip {

class BudgetCharge {
 public:
  BudgetCharge() = default;
  explicit BudgetCharge(uint64_t bytes);
  BudgetCharge(BudgetCharge&& other) noexcept : bytes_(other.bytes_) { other.bytes_ = 0; }
  BudgetCharge& operator=(BudgetCharge&& other) noexcept;
  BudgetCharge(const BudgetCharge&) = delete;
  BudgetCharge& operator=(const BudgetCharge&) = delete;
  ~BudgetCharge() { reset(); }

  // Gives the bytes back now.
  void reset();
  uint64_t bytes() const { return bytes_; }

 private:
  uint64_t bytes_ = 0;
};

}  // namespace zv::zip
