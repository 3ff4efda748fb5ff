// The work that runs on the pool for the four asynchronous methods: the
// hand-off of the calls' inputs to the core operations and of their results
// to the completion.
#pragma once

#include <memory>
#include <variant>
#include <vector>

#include "completion_channel.h"
#include "convert.h"
#include "env_state.h"
#include "pool.h"
#include "signatures/keys.h"
#include "signatures/operations.h"

namespace zv::signatures {

// What a job signs or verifies: one Buffer's bytes as they are, or the parts
// digest list of several Buffers, SHA-256(p1) || ... || SHA-256(pn) with no
// count, separator or final digest (the empty string for no parts).
struct RawMessage {
  InputBytes buffer;
};
struct PartsMessage {
  std::vector<InputBytes> parts;
};
using MessageInput = std::variant<RawMessage, PartsMessage>;

// The exact bytes the signature algorithm sees (see signatures/message.h).
OwnedBuffer assembleMessage(const MessageInput& input);

// Queues the jobs; "zarvik is not initialized" before init. On failure
// everything the job would have owned is released on this (JavaScript) thread.
// `lifetime` is the calling environment's: jobs read its Buffers only while
// it lives.
JsResult<Unit> queue_sign_job(std::shared_ptr<EnvLifetime> lifetime, std::shared_ptr<const SigningKey> key,
                              MessageInput input, CompletionHandle callback);
JsResult<Unit> queue_verify_job(std::shared_ptr<EnvLifetime> lifetime, std::shared_ptr<const VerifyingKey> key,
                                InputBytes signature, MessageInput input, CompletionHandle callback);

}  // namespace zv::signatures
