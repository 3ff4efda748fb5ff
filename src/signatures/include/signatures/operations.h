// Signing and verification themselves: the OpenSSL calls on the exact bytes
// the algorithm sees. Safe on any thread; the keys are immutable.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "result.h"
#include "signatures/keys.h"

namespace zv::signatures {

// ML-DSA-44 pure with an empty context, Ed25519, or RSA PKCS#1 v1.5 over
// SHA-256; fails only if OpenSSL does.
Result<std::vector<uint8_t>, Unit> sign_message(const SigningKey& key, std::span<const uint8_t> message);
// False for a wrong signature and for a key the bytes did not describe.
bool verify_message(const VerifyingKey& key, std::span<const uint8_t> signature, std::span<const uint8_t> message);

}  // namespace zv::signatures
