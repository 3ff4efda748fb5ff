// Keys as the signature jobs use them: a private key read from PKCS#8 and
// checked against the algorithm the caller named, and a public key kept as
// bytes and interpreted when a verification first needs it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "result.h"
#include "signatures/algorithm.h"
#include "signatures/openssl_handles.h"

namespace zv::signatures {

// Immutable once built; shared by the Signer's record and its jobs.
struct SigningKey {
  SignatureAlgorithmIdentifier algorithm;
  PkeyPtr private_key;
  // Mldsa44: the raw 1312-byte public key; Eddsa: the raw 32 bytes;
  // Rsa2048_8192: the DER RSAPublicKey (PKCS#1).
  std::vector<uint8_t> public_key;
  // The public key as a DER SubjectPublicKeyInfo (empty if it could not be
  // encoded), for making a Verifier.
  std::vector<uint8_t> spki;
  // Rsa2048_8192 only, unsigned big-endian, minimal length.
  std::vector<uint8_t> modulus;
  std::vector<uint8_t> exponent;
  // Names this key for the per-thread copies of the signing jobs; never reused.
  uint64_t serial = 0;
};

// Immutable bytes; the OpenSSL key they describe is worked out once, on the
// first verification, and kept (re-reading an RSA key on every verification
// halves throughput).
class VerifyingKey {
 public:
  VerifyingKey(SignatureAlgorithmIdentifier algorithm, std::vector<uint8_t> key_bytes)
      : algorithm_(algorithm), key_bytes_(std::move(key_bytes)) {}

  SignatureAlgorithmIdentifier algorithm() const { return algorithm_; }
  const std::vector<uint8_t>& key_bytes() const { return key_bytes_; }

  // The usable key, or null when the bytes are not a key of this algorithm
  // (then every verification is false). Thread-safe.
  EVP_PKEY* interpreted() const;

 private:
  SignatureAlgorithmIdentifier algorithm_;
  std::vector<uint8_t> key_bytes_;
  mutable std::once_flag interpreted_once_;
  mutable PkeyPtr interpreted_;
};

// Why a key was refused. The reason is the fixed text the caller sees
// ("InvalidEncoding", "WrongAlgorithm", "Unspecified", "TooSmall", "TooLarge",
// "UnexpectedError", "ASN.1 error: ..."); the refusal names the same for
// programs, which tell faults apart by it and never by the text; the kind
// says whether the bytes were at fault or the host's OpenSSL lacks the
// algorithm.
struct KeyFault {
  enum class Kind { InvalidKey, HostUnsupported };
  enum class Refusal {
    InvalidEncoding,
    WrongAlgorithm,
    Unspecified,
    TooSmall,
    TooLarge,
    UnexpectedError,
    SpkiEncoding,      // "ASN.1 error: ...": the SubjectPublicKeyInfo's DER
    PublicKeyBits,     // "could not parse public key from SPKI"
    AlgorithmMissing,  // the host's OpenSSL lacks the algorithm
  };
  Kind kind = Kind::InvalidKey;
  Refusal refusal = Refusal::InvalidEncoding;
  std::string text;

  const std::string& reason() const { return text; }
};

template <typename T>
using KeyResult = Result<T, KeyFault>;

KeyResult<std::shared_ptr<const SigningKey>> parsePkcs8(SignatureAlgorithmIdentifier algorithm,
                                                        std::span<const uint8_t> der);
KeyResult<std::shared_ptr<const VerifyingKey>> parseSpki(SignatureAlgorithmIdentifier algorithm,
                                                         std::span<const uint8_t> der);

}  // namespace zv::signatures
