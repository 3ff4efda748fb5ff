#include "signatures/keys.h"

#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include "signatures/crypto_sizes.h"
#include "signatures/der.h"

#include <atomic>

namespace zv::signatures {
namespace {

// A refusal of the bytes whose text is its own name; the others carry a text
// of their own where they are made.
KeyFault key_error(KeyFault::Refusal refusal) {
  const char* text = "UnexpectedError";
  switch (refusal) {
    case KeyFault::Refusal::InvalidEncoding: text = "InvalidEncoding"; break;
    case KeyFault::Refusal::WrongAlgorithm: text = "WrongAlgorithm"; break;
    case KeyFault::Refusal::Unspecified: text = "Unspecified"; break;
    case KeyFault::Refusal::TooSmall: text = "TooSmall"; break;
    case KeyFault::Refusal::TooLarge: text = "TooLarge"; break;
    case KeyFault::Refusal::UnexpectedError:
    case KeyFault::Refusal::SpkiEncoding:
    case KeyFault::Refusal::PublicKeyBits:
    case KeyFault::Refusal::AlgorithmMissing: break;
  }
  return KeyFault{KeyFault::Kind::InvalidKey, refusal, text};
}

std::vector<uint8_t> bignum_bytes(const BIGNUM* number) {
  std::vector<uint8_t> bytes(static_cast<size_t>(BN_num_bytes(number)));
  if (!bytes.empty()) BN_bn2bin(number, bytes.data());
  return bytes;
}

// The raw public key of an ML-DSA or Ed25519 key: ask for the length, then fill.
bool raw_public_key(EVP_PKEY* key, std::vector<uint8_t>* out) {
  size_t length = 0;
  if (EVP_PKEY_get_raw_public_key(key, nullptr, &length) != 1 || length == 0) return false;
  out->resize(length);
  if (EVP_PKEY_get_raw_public_key(key, out->data(), &length) != 1) return false;
  out->resize(length);
  return true;
}

bool is_mldsa(const EVP_PKEY* key) {
  return EVP_PKEY_is_a(key, "ML-DSA-44") || EVP_PKEY_is_a(key, "ML-DSA-65") || EVP_PKEY_is_a(key, "ML-DSA-87");
}

// The same text for both the PKCS#8 and the SPKI side: a host that cannot do
// ML-DSA would otherwise make every ML-DSA key look malformed.
KeyFault mldsa_unsupported() {
  return KeyFault{
      KeyFault::Kind::HostUnsupported, KeyFault::Refusal::AlgorithmMissing,
      std::string("ML-DSA needs OpenSSL 3.5 or later; this Node.js carries ") + OpenSSL_version(OPENSSL_VERSION)};
}

}  // namespace

KeyResult<std::shared_ptr<const SigningKey>> parsePkcs8(SignatureAlgorithmIdentifier algorithm,
                                                        std::span<const uint8_t> der) {
  if (algorithm == SignatureAlgorithmIdentifier::Mldsa44 && !host_supports_mldsa()) return fail(mldsa_unsupported());
  // One PrivateKeyInfo / OneAsymmetricKey from the start; bytes after it are
  // ignored, as the PKCS#8 reader of the ecosystem does.
  const unsigned char* cursor = der.data();
  Pkcs8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())));
  if (info == nullptr) return fail(key_error(KeyFault::Refusal::InvalidEncoding));
  PkeyPtr key(EVP_PKCS82PKEY(info.get()));
  if (key == nullptr) return fail(key_error(KeyFault::Refusal::InvalidEncoding));

  static std::atomic<uint64_t> next_serial{1};
  auto signing = std::make_shared<SigningKey>();
  signing->algorithm = algorithm;
  signing->serial = next_serial.fetch_add(1, std::memory_order_relaxed);
  switch (algorithm) {
    case SignatureAlgorithmIdentifier::Mldsa44: {
      if (!is_mldsa(key.get())) return fail(key_error(KeyFault::Refusal::WrongAlgorithm));
      // ML-DSA-65 and -87 are ML-DSA keys of the wrong size, not of the wrong
      // algorithm.
      if (!EVP_PKEY_is_a(key.get(), "ML-DSA-44")) return fail(key_error(KeyFault::Refusal::Unspecified));
      if (!raw_public_key(key.get(), &signing->public_key) || signing->public_key.size() != kMldsa44PublicKeyBytes) {
        return fail(key_error(KeyFault::Refusal::Unspecified));
      }
      break;
    }
    case SignatureAlgorithmIdentifier::Eddsa: {
      if (!EVP_PKEY_is_a(key.get(), "ED25519")) return fail(key_error(KeyFault::Refusal::WrongAlgorithm));
      int bits = EVP_PKEY_get_bits(key.get());
      if (bits < 253) return fail(key_error(KeyFault::Refusal::TooSmall));
      if (bits > 256) return fail(key_error(KeyFault::Refusal::TooLarge));
      if (!raw_public_key(key.get(), &signing->public_key) || signing->public_key.size() != kEd25519PublicKeyBytes) {
        return fail(key_error(KeyFault::Refusal::Unspecified));
      }
      break;
    }
    case SignatureAlgorithmIdentifier::Rsa2048_8192: {
      // RSASSA-PSS keys are their own type ("RSA-PSS"), refused here.
      if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return fail(key_error(KeyFault::Refusal::WrongAlgorithm));
      int bits = EVP_PKEY_get_bits(key.get());
      if (bits < kRsaMinBits || bits > kRsaMaxBits) return fail(key_error(KeyFault::Refusal::Unspecified));
      unsigned char* encoded = nullptr;
      int length = i2d_PublicKey(key.get(), &encoded);  // DER RSAPublicKey for RSA keys
      OpenSslBytes owned(encoded);
      if (length <= 0) return fail(key_error(KeyFault::Refusal::Unspecified));
      signing->public_key.assign(encoded, encoded + length);
      BIGNUM* n = nullptr;
      BIGNUM* e = nullptr;
      BignumPtr modulus(EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n) == 1 ? n : nullptr);
      BignumPtr exponent(EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e) == 1 ? e : nullptr);
      if (modulus == nullptr || exponent == nullptr) return fail(key_error(KeyFault::Refusal::UnexpectedError));
      signing->modulus = bignum_bytes(modulus.get());
      signing->exponent = bignum_bytes(exponent.get());
      break;
    }
  }
  // Encoded now, while nothing else holds the key: the jobs later read the
  // key from several threads, and encoding may touch its cached state.
  unsigned char* spki = nullptr;
  int spki_length = i2d_PUBKEY(key.get(), &spki);
  OpenSslBytes spki_owned(spki);
  if (spki_length > 0) signing->spki.assign(spki, spki + spki_length);
  signing->private_key = std::move(key);
  return std::shared_ptr<const SigningKey>(std::move(signing));
}

KeyResult<std::shared_ptr<const VerifyingKey>> parseSpki(SignatureAlgorithmIdentifier algorithm,
                                                         std::span<const uint8_t> der) {
  auto decoded = decodeSpki(der);
  if (!decoded.ok())
    return fail(KeyFault{KeyFault::Kind::InvalidKey, KeyFault::Refusal::SpkiEncoding,
                         "ASN.1 error: " + decoded.error().text()});
  const SpkiView& view = decoded.value();
  if (algorithm == SignatureAlgorithmIdentifier::Rsa2048_8192) {
    // The whole SubjectPublicKeyInfo is kept: verification reads it as one.
    return std::make_shared<const VerifyingKey>(algorithm, std::vector<uint8_t>(der.begin(), der.end()));
  }
  if (view.unused_bits != 0)
    return fail(
        KeyFault{KeyFault::Kind::InvalidKey, KeyFault::Refusal::PublicKeyBits, "could not parse public key from SPKI"});
  return std::make_shared<const VerifyingKey>(algorithm,
                                              std::vector<uint8_t>(view.public_key.begin(), view.public_key.end()));
}

namespace {

// A SubjectPublicKeyInfo that must fill `bytes` exactly.
PkeyPtr spki_key(const std::vector<uint8_t>& bytes) {
  const unsigned char* cursor = bytes.data();
  PkeyPtr key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(bytes.size())));
  if (key == nullptr || cursor != bytes.data() + bytes.size()) return nullptr;
  return key;
}

PkeyPtr interpret_mldsa(const std::vector<uint8_t>& bytes) {
  if (!host_supports_mldsa()) return nullptr;
  PkeyPtr key = spki_key(bytes);
  if (key == nullptr) {
    const char* parameter_set = bytes.size() == kMldsa44PublicKeyBytes   ? "ML-DSA-44"
                                : bytes.size() == kMldsa65PublicKeyBytes ? "ML-DSA-65"
                                : bytes.size() == kMldsa87PublicKeyBytes ? "ML-DSA-87"
                                                                         : nullptr;
    if (parameter_set == nullptr) return nullptr;
    key.reset(EVP_PKEY_new_raw_public_key_ex(nullptr, parameter_set, nullptr, bytes.data(), bytes.size()));
  }
  if (key == nullptr || !EVP_PKEY_is_a(key.get(), "ML-DSA-44")) return nullptr;
  return key;
}

PkeyPtr interpret_ed25519(const std::vector<uint8_t>& bytes) {
  if (bytes.size() == kEd25519PublicKeyBytes) {
    return PkeyPtr(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes.data(), bytes.size()));
  }
  PkeyPtr key = spki_key(bytes);
  if (key == nullptr || !EVP_PKEY_is_a(key.get(), "ED25519")) return nullptr;
  return key;
}

PkeyPtr interpret_rsa(const std::vector<uint8_t>& bytes) {
  // A PKCS#1 RSAPublicKey first, then a SubjectPublicKeyInfo of either RSA type.
  const unsigned char* cursor = bytes.data();
  PkeyPtr key(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(bytes.size())));
  if (key != nullptr && cursor != bytes.data() + bytes.size()) key.reset();
  if (key == nullptr) {
    key = spki_key(bytes);
    if (key != nullptr && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA &&
        EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA_PSS) {
      key.reset();
    }
  }
  if (key == nullptr) return nullptr;
  int bits = EVP_PKEY_get_bits(key.get());
  if (bits < kRsaMinBits || bits > kRsaMaxBits) return nullptr;
  return key;
}

}  // namespace

EVP_PKEY* VerifyingKey::interpreted() const {
  std::call_once(interpreted_once_, [this] {
    switch (algorithm_) {
      case SignatureAlgorithmIdentifier::Mldsa44: interpreted_ = interpret_mldsa(key_bytes_); break;
      case SignatureAlgorithmIdentifier::Eddsa: interpreted_ = interpret_ed25519(key_bytes_); break;
      case SignatureAlgorithmIdentifier::Rsa2048_8192: interpreted_ = interpret_rsa(key_bytes_); break;
    }
  });
  return interpreted_.get();
}

}  // namespace zv::signatures
