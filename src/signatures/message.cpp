#include "signatures/message.h"

#include "signatures/openssl_handles.h"

namespace zv::signatures {

bool digest_part(std::span<const uint8_t> part, uint8_t* out) {
  unsigned int length = 0;
  return EVP_Digest(part.data(), part.size(), out, &length, sha256(), nullptr) == 1 && length == kSha256Bytes;
}

}  // namespace zv::signatures
