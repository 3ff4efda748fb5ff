// The parts digest list, the message a parts call signs or verifies:
// SHA-256(p1) || ... || SHA-256(pn), with no count, separator or final digest
// (the empty string for no parts).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "result.h"
#include "signatures/crypto_sizes.h"
#include "signatures/openssl_handles.h"

namespace zv::signatures {

// SHA-256 of `part` into `out`, which holds kSha256Bytes; false if OpenSSL
// fails.
bool digest_part(std::span<const uint8_t> part, uint8_t* out);

// SHA-256 fed in pieces, for bytes that may be read only a step at a time.
// Each call is false if OpenSSL fails.
class PartDigest {
 public:
  bool start();
  bool update(std::span<const uint8_t> piece);
  // The digest into `out`, which holds kSha256Bytes.
  bool finish(uint8_t* out);

 private:
  MdCtxPtr context_;
};

// `parts` is any range; `bytes_of` gives each element's bytes, which are
// hashed where they lie: only the digests are copied.
template <typename Parts, typename BytesOf>
Result<std::vector<uint8_t>, Unit> parts_digest_list(const Parts& parts, BytesOf bytes_of) {
  std::vector<uint8_t> message(kSha256Bytes * std::size(parts));
  uint8_t* out = message.data();
  for (const auto& part : parts) {
    if (!digest_part(bytes_of(part), out)) return fail(Unit{});
    out += kSha256Bytes;
  }
  return message;
}

}  // namespace zv::signatures
