// Plain-words advice for a key the readers refused: what the bytes look like
// instead, and how to turn them into what the factory reads. The refusal's
// message and code stay the readers' own; the hint travels beside them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "signatures/algorithm.h"
#include "signatures/keys.h"

namespace zv::signatures {

// For a PKCS#8 factory that refused the key with `refusal`; empty when there
// is nothing useful to say.
std::string private_key_hint(SignatureAlgorithmIdentifier algorithm, std::span<const uint8_t> der,
                             KeyFault::Refusal refusal);
// For a SubjectPublicKeyInfo factory.
std::string public_key_hint(std::span<const uint8_t> der, KeyFault::Refusal refusal);
// For PEM text that could not be decoded.
std::string pem_hint(std::string_view text);

}  // namespace zv::signatures
