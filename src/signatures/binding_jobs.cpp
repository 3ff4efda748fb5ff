#include "signatures/binding_jobs.h"

#include <algorithm>
#include <optional>

#include "signatures/message.h"

namespace zv::signatures {

OwnedBuffer assembleMessage(const MessageInput& input) {
  if (const auto* raw = std::get_if<RawMessage>(&input)) {
    return OwnedBuffer(raw->buffer.data(), raw->buffer.data() + raw->buffer.size());
  }
  auto digests = parts_digest_list(std::get<PartsMessage>(input).parts, [](const InputBytes& part) {
    return std::span<const uint8_t>(part.data(), part.size());
  });
  if (!digests.ok()) fatal("assembleMessage", "SHA-256 failed");
  return std::move(digests).value();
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

class SignJob final : public PoolJob {
 public:
  SignJob(std::shared_ptr<EnvLifetime> lifetime, std::shared_ptr<const SigningKey> key, MessageInput input,
          CompletionHandle callback)
      : lifetime_(std::move(lifetime)), key_(std::move(key)), input_(std::move(input)), callback_(std::move(callback)) {
    // The signature's bytes are allocated here, on the JavaScript thread that
    // frees them after the callback: memory freed by a thread other than the
    // one that allocated it goes back under the allocator's arena lock, which
    // the pool threads would contend for with the JavaScript thread.
    signature_.reserve(static_cast<size_t>(std::max(EVP_PKEY_get_size(key_->private_key.get()), 0)));
  }

  void run() noexcept override {
    auto sign_bytes = [&](std::span<const uint8_t> message) {
      auto signature = sign_message(*key_, message);
      if (!signature.ok()) {
        outcome_ = Outcome(ModuleError("Unspecified"));
        return;
      }
      const OwnedBuffer& made = signature.value();
      if (made.size() <= signature_.capacity()) {
        signature_.assign(made.begin(), made.end());
        outcome_ = Outcome(std::move(signature_));
      } else {
        outcome_ = Outcome(std::move(signature).value());
      }
    };
    if (!any_borrowed(input_)) {
      with_copied_message(input_, sign_bytes);
      return;
    }
    std::optional<OwnedBuffer> message;
    {
      const LifetimeRead read(lifetime_.get());
      if (read.alive()) message = assembleMessage(input_);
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
  OwnedBuffer signature_;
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
      const LifetimeRead read(lifetime_.get());
      if (read.alive()) {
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

}  // namespace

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
