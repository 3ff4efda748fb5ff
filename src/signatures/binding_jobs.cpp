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

// Borrowed bytes are read one step of this many at a time, each under the
// caller's lifetime: its teardown waits for one step at most.
constexpr size_t kBorrowedStepBytes = 1u << 20;

// Hands `input`'s bytes to `use` in steps (a copied input in one); false,
// with the rest unread, once the caller's environment is gone.
template <typename Use>
bool read_in_steps(const InputBytes& input, EnvLifetime* lifetime, Use use) {
  const std::span<const uint8_t> bytes = input.bytes();
  if (!input.borrowed()) {
    use(bytes);
    return true;
  }
  for (size_t at = 0; at < bytes.size(); at += kBorrowedStepBytes) {
    const LifetimeRead read(lifetime);
    if (!read.alive()) return false;
    use(bytes.subspan(at, std::min(kBorrowedStepBytes, bytes.size() - at)));
  }
  return true;
}

OwnedBuffer copy_in_steps_or_empty(const InputBytes& input, EnvLifetime* lifetime, bool& gone) {
  OwnedBuffer copy;
  copy.reserve(input.size());
  gone = !read_in_steps(input, lifetime,
                        [&](std::span<const uint8_t> piece) { copy.insert(copy.end(), piece.begin(), piece.end()); });
  return copy;
}

// What assembleMessage gives, with borrowed inputs read in steps; nothing
// once the caller's environment is gone.
std::optional<OwnedBuffer> read_message(const MessageInput& input, EnvLifetime* lifetime) {
  bool gone = false;
  if (const auto* raw = std::get_if<RawMessage>(&input)) {
    OwnedBuffer message = copy_in_steps_or_empty(raw->buffer, lifetime, gone);
    if (gone) return std::nullopt;
    return message;
  }
  const std::vector<InputBytes>& parts = std::get<PartsMessage>(input).parts;
  OwnedBuffer digests(kSha256Bytes * parts.size());
  uint8_t* out = digests.data();
  for (const InputBytes& part : parts) {
    PartDigest digest;
    bool hashed = digest.start();
    if (!read_in_steps(part, lifetime,
                       [&](std::span<const uint8_t> piece) { hashed = hashed && digest.update(piece); })) {
      return std::nullopt;
    }
    if (!hashed || !digest.finish(out)) fatal("assembleMessage", "SHA-256 failed");
    out += kSha256Bytes;
  }
  return digests;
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
    std::optional<OwnedBuffer> message = read_message(input_, lifetime_.get());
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
    bool gone = false;
    const OwnedBuffer signature = copy_in_steps_or_empty(signature_, lifetime_.get(), gone);
    const std::optional<OwnedBuffer> message = gone ? std::nullopt : read_message(input_, lifetime_.get());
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
