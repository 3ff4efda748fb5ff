#include "signatures/rsa_key_cache.h"

#include <array>

namespace zv::signatures {
namespace {

class ThreadKeyCopies {
 public:
  EVP_PKEY* for_key(const SigningKey& key) {
    for (Slot& slot : slots_) {
      if (slot.serial == key.serial && slot.copy != nullptr) return slot.copy.get();
    }
    PkeyPtr copy(EVP_PKEY_dup(key.private_key.get()));
    if (copy == nullptr) return key.private_key.get();
    Slot& slot = slots_[next_++ % slots_.size()];
    slot = Slot{key.serial, std::move(copy)};
    return slot.copy.get();
  }

 private:
  struct Slot {
    uint64_t serial = 0;
    PkeyPtr copy;
  };
  std::array<Slot, 4> slots_;
  size_t next_ = 0;
};

}  // namespace

EVP_PKEY* rsa_key_for_this_thread(const SigningKey& key) {
  thread_local ThreadKeyCopies copies;
  return copies.for_key(key);
}

}  // namespace zv::signatures
