#include "signatures/message.h"

namespace zv::signatures {

bool digest_part(std::span<const uint8_t> part, uint8_t* out) {
  unsigned int length = 0;
  return EVP_Digest(part.data(), part.size(), out, &length, sha256(), nullptr) == 1 && length == kSha256Bytes;
}

bool PartDigest::start() {
  context_.reset(EVP_MD_CTX_new());
  return context_ != nullptr && EVP_DigestInit_ex(context_.get(), sha256(), nullptr) == 1;
}

bool PartDigest::update(std::span<const uint8_t> piece) {
  return EVP_DigestUpdate(context_.get(), piece.data(), piece.size()) == 1;
}

bool PartDigest::finish(uint8_t* out) {
  unsigned int length = 0;
  return EVP_DigestFinal_ex(context_.get(), out, &length) == 1 && length == kSha256Bytes;
}

}  // namespace zv::signatures
