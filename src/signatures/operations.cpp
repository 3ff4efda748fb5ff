#include "signatures/operations.h"

#include <cstring>

#include "signatures/crypto_sizes.h"
#include "signatures/rsa_key_cache.h"

namespace zv::signatures {
namespace {

// One-shot digest-sign: the length first, then the signature into a buffer of
// that length. `md` is null for the algorithms that hash internally.
bool digest_sign(EVP_PKEY* key, const EVP_MD* md, std::span<const uint8_t> message, std::vector<uint8_t>* out) {
  MdCtxPtr context(EVP_MD_CTX_new());
  if (context == nullptr || EVP_DigestSignInit(context.get(), nullptr, md, nullptr, key) != 1) return false;
  size_t length = 0;
  if (EVP_DigestSign(context.get(), nullptr, &length, message.data(), message.size()) != 1 || length == 0) return false;
  std::vector<uint8_t> signature(length);
  if (EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) != 1) return false;
  signature.resize(length);
  *out = std::move(signature);
  return true;
}

}  // namespace

Result<std::vector<uint8_t>, Unit> sign_message(const SigningKey& key, std::span<const uint8_t> message) {
  std::vector<uint8_t> signature;
  switch (key.algorithm) {
    case SignatureAlgorithmIdentifier::Mldsa44: {
      // Pure ML-DSA with an empty context string: no digest.
      std::vector<uint8_t> output(kMldsa44SignatureBytes, 0);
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
      std::vector<uint8_t> output(static_cast<size_t>(EVP_PKEY_get_size(key.private_key.get())), 0);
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

}  // namespace zv::signatures
