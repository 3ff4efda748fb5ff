#include "signatures/jobs.h"

#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace zv::signatures {

OwnedBuffer assembleMessage(const MessageInput& input) {
  if (const auto* raw = std::get_if<RawMessage>(&input)) {
    return OwnedBuffer(raw->buffer.data(), raw->buffer.data() + raw->buffer.size());
  }
  const auto& parts = std::get<PartsMessage>(input).parts;
  OwnedBuffer message(32 * parts.size());
  uint8_t* out = message.data();
  for (const InputBytes& part : parts) {
    unsigned int length = 0;
    // Each part is hashed where it lies; only the digests are copied.
    if (EVP_Digest(part.data(), part.size(), out, &length, sha256(), nullptr) != 1 || length != 32) {
      fatal("assembleMessage", "SHA-256 failed");
    }
    out += 32;
  }
  return message;
}

namespace {

bool any_borrowed(const MessageInput& input) {
  if (const auto* raw = std::get_if<RawMessage>(&input)) return raw->buffer.borrowed();
  for (const InputBytes& part : std::get<PartsMessage>(input).parts) {
    if (part.borrowed()) return true;
  }
  return false;
}

// Runs `use` over the exact bytes to sign or verify, for inputs copied at the
// call: a raw message is used where it lies, so the bytes the JavaScript
// thread allocated are also freed there (with the job), never on this one.
template <typename Use>
void with_copied_message(const MessageInput& input, Use use) {
  if (const auto* raw = std::get_if<RawMessage>(&input)) {
    use(raw->buffer.bytes());
    return;
  }
  OwnedBuffer digests = assembleMessage(input);
  use(std::span<const uint8_t>(digests));
}

// The references of the borrowed inputs, given back with the completion.
std::vector<BorrowedBuffer> take_buffers(MessageInput& input, InputBytes* signature = nullptr) {
  std::vector<BorrowedBuffer> buffers;
  auto take = [&](InputBytes& bytes) {
    if (bytes.borrowed()) buffers.push_back(bytes.take_borrowed());
  };
  if (auto* raw = std::get_if<RawMessage>(&input)) {
    take(raw->buffer);
  } else {
    for (InputBytes& part : std::get<PartsMessage>(input).parts) take(part);
  }
  if (signature != nullptr) take(*signature);
  return buffers;
}

// One-shot digest-sign: the length first, then the signature into a buffer of
// that length. `md` is null for the algorithms that hash internally.
bool digest_sign(EVP_PKEY* key, const EVP_MD* md, std::span<const uint8_t> message, OwnedBuffer* out) {
  MdCtxPtr context(EVP_MD_CTX_new());
  if (context == nullptr || EVP_DigestSignInit(context.get(), nullptr, md, nullptr, key) != 1) return false;
  size_t length = 0;
  if (EVP_DigestSign(context.get(), nullptr, &length, message.data(), message.size()) != 1 || length == 0) return false;
  OwnedBuffer signature(length);
  if (EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) != 1) return false;
  signature.resize(length);
  *out = std::move(signature);
  return true;
}

class SignJob final : public PoolJob {
 public:
  SignJob(std::shared_ptr<EnvLifetime> lifetime, std::shared_ptr<const SigningKey> key, MessageInput input,
          CompletionHandle callback)
      : lifetime_(std::move(lifetime)), key_(std::move(key)), input_(std::move(input)), callback_(std::move(callback)) {}

  void run() noexcept override {
    auto sign_bytes = [&](std::span<const uint8_t> message) {
      auto signature = sign_message(*key_, message);
      outcome_ = signature.ok() ? Outcome(std::move(signature).value()) : Outcome(ModuleError("Unspecified"));
    };
    if (!any_borrowed(input_)) {
      with_copied_message(input_, sign_bytes);
      return;
    }
    std::optional<OwnedBuffer> message;
    {
      std::shared_lock guard(lifetime_->lock);
      if (lifetime_->alive) message = assembleMessage(input_);
    }
    if (!message) {
      // The caller's environment is gone: nothing to read, nobody to tell.
      outcome_ = Outcome(ModuleError("Unspecified"));
      return;
    }
    sign_bytes(*message);
  }

  void finish(std::unique_ptr<PoolJob> self) noexcept override {
    callback_.deliver(std::move(outcome_), take_buffers(input_), std::move(self));
  }

 private:
  std::shared_ptr<EnvLifetime> lifetime_;
  std::shared_ptr<const SigningKey> key_;
  MessageInput input_;
  CompletionHandle callback_;
  Outcome outcome_{false};
};

class VerifyJob final : public PoolJob {
 public:
  VerifyJob(std::shared_ptr<EnvLifetime> lifetime, std::shared_ptr<const VerifyingKey> key, InputBytes signature,
            MessageInput input, CompletionHandle callback)
      : lifetime_(std::move(lifetime)),
        key_(std::move(key)),
        signature_(std::move(signature)),
        input_(std::move(input)),
        callback_(std::move(callback)) {}

  void run() noexcept override {
    if (!any_borrowed(input_) && !signature_.borrowed()) {
      with_copied_message(input_, [&](std::span<const uint8_t> message) {
        verified_ = verify_message(*key_, signature_.bytes(), message);
      });
      return;
    }
    std::optional<OwnedBuffer> message;
    OwnedBuffer signature;
    {
      std::shared_lock guard(lifetime_->lock);
      if (lifetime_->alive) {
        message = assembleMessage(input_);
        signature.assign(signature_.data(), signature_.data() + signature_.size());
      }
    }
    verified_ = message.has_value() && verify_message(*key_, signature, *message);
  }

  void finish(std::unique_ptr<PoolJob> self) noexcept override {
    callback_.deliver(Outcome(verified_), take_buffers(input_, &signature_), std::move(self));
  }

 private:
  std::shared_ptr<EnvLifetime> lifetime_;
  std::shared_ptr<const VerifyingKey> key_;
  InputBytes signature_;
  MessageInput input_;
  CompletionHandle callback_;
  bool verified_ = false;
};

// RSA private-key operations share state inside the key (its blinding), which
// threads signing with one key take turns on: 15 threads on one RSA-2048 key
// lose a fifth to a quarter of their throughput. So each pool thread signs RSA
// with a copy of its own, made on first use and kept for the few keys it saw
// last. The copies are of an immutable key, so they never go stale.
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

EVP_PKEY* rsa_key_for_this_thread(const SigningKey& key) {
  thread_local ThreadKeyCopies copies;
  return copies.for_key(key);
}

}  // namespace

Result<OwnedBuffer, Unit> sign_message(const SigningKey& key, std::span<const uint8_t> message) {
  OwnedBuffer signature;
  switch (key.algorithm) {
    case SignatureAlgorithmIdentifier::Mldsa44: {
      // Pure ML-DSA with an empty context string: no digest.
      OwnedBuffer output(2420, 0);
      if (!digest_sign(key.private_key.get(), nullptr, message, &signature) || signature.size() != output.size()) {
        return fail(Unit{});
      }
      std::memcpy(output.data(), signature.data(), output.size());
      return output;
    }
    case SignatureAlgorithmIdentifier::Eddsa:
      if (!digest_sign(key.private_key.get(), nullptr, message, &signature)) return fail(Unit{});
      return signature;
    case SignatureAlgorithmIdentifier::Rsa2048_8192: {
      // No padding is set, so an rsaEncryption key signs PKCS#1 v1.5.
      OwnedBuffer output(static_cast<size_t>(EVP_PKEY_get_size(key.private_key.get())), 0);
      if (output.empty() || !digest_sign(rsa_key_for_this_thread(key), sha256(), message, &signature) ||
          signature.size() != output.size()) {
        return fail(Unit{});
      }
      std::memcpy(output.data(), signature.data(), output.size());
      return output;
    }
  }
  return fail(Unit{});
}

bool verify_message(const VerifyingKey& key, std::span<const uint8_t> signature, std::span<const uint8_t> message) {
  EVP_PKEY* public_key = key.interpreted();
  if (public_key == nullptr) return false;
  const EVP_MD* md = key.algorithm() == SignatureAlgorithmIdentifier::Rsa2048_8192 ? sha256() : nullptr;
  MdCtxPtr context(EVP_MD_CTX_new());
  if (context == nullptr || EVP_DigestVerifyInit(context.get(), nullptr, md, nullptr, public_key) != 1) return false;
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

JsResult<Unit> queue_sign_job(std::shared_ptr<EnvLifetime> lifetime, std::shared_ptr<const SigningKey> key,
                              MessageInput input, CompletionHandle callback) {
  return queue_job(
      std::make_unique<SignJob>(std::move(lifetime), std::move(key), std::move(input), std::move(callback)));
}

JsResult<Unit> queue_verify_job(std::shared_ptr<EnvLifetime> lifetime, std::shared_ptr<const VerifyingKey> key,
                                InputBytes signature, MessageInput input, CompletionHandle callback) {
  return queue_job(std::make_unique<VerifyJob>(std::move(lifetime), std::move(key), std::move(signature),
                                               std::move(input), std::move(callback)));
}

}  // namespace zv::signatures
