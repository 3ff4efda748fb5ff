#include "zip/extract/budget_charge.h"

#include "zip/extract/decode_ahead.h"

namespace zv::zip {

BudgetCharge::BudgetCharge(uint64_t bytes) : bytes_(bytes) { DecodeAhead::charge_unwaited(bytes); }

BudgetCharge& BudgetCharge::operator=(BudgetCharge&& other) noexcept {
  if (this != &other) {
    reset();
    bytes_ = other.bytes_;
    other.bytes_ = 0;
  }
  return *this;
}

void BudgetCharge::reset() {
  DecodeAhead::release_unwaited(bytes_);
  bytes_ = 0;
}

}  // namespace zv::zip
