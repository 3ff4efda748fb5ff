// The fixed sizes of the three algorithms' keys and signatures and of the
// parts digests, named once for every reader and check.
#pragma once

#include <cstddef>

namespace zv::signatures {

inline constexpr size_t kSha256Bytes = 32;

inline constexpr size_t kEd25519PublicKeyBytes = 32;
inline constexpr size_t kEd25519SignatureBytes = 64;

inline constexpr size_t kMldsa44PublicKeyBytes = 1312;
inline constexpr size_t kMldsa44SignatureBytes = 2420;
// The larger parameter sets, recognised only to be refused as such.
inline constexpr size_t kMldsa65PublicKeyBytes = 1952;
inline constexpr size_t kMldsa87PublicKeyBytes = 2592;

inline constexpr int kRsaMinBits = 2048;
inline constexpr int kRsaMaxBits = 8192;

}  // namespace zv::signatures
