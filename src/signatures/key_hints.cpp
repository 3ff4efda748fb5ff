#include "signatures/key_hints.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "signatures/crypto_sizes.h"
#include "signatures/openssl_handles.h"

namespace zv::signatures {
namespace {

using X509SigPtr = std::unique_ptr<X509_SIG, OpenSslDeleter<X509_SIG, X509_SIG_free>>;

// Each probe reads the whole input as one structure, as the readers do.
bool is_encrypted_pkcs8(std::span<const uint8_t> der) {
  const unsigned char* cursor = der.data();
  X509SigPtr sig(d2i_X509_SIG(nullptr, &cursor, static_cast<long>(der.size())));
  return sig != nullptr;
}

PkeyPtr as_spki(std::span<const uint8_t> der) {
  const unsigned char* cursor = der.data();
  return PkeyPtr(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())));
}

PkeyPtr as_type_specific_private(int type, std::span<const uint8_t> der) {
  const unsigned char* cursor = der.data();
  return PkeyPtr(d2i_PrivateKey(type, nullptr, &cursor, static_cast<long>(der.size())));
}

bool is_pkcs1_public(std::span<const uint8_t> der) {
  const unsigned char* cursor = der.data();
  PkeyPtr key(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(der.size())));
  return key != nullptr && cursor == der.data() + der.size();
}

PkeyPtr as_pkcs8(std::span<const uint8_t> der) {
  const unsigned char* cursor = der.data();
  Pkcs8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())));
  if (info == nullptr) return nullptr;
  return PkeyPtr(EVP_PKCS82PKEY(info.get()));
}

std::string key_kind(EVP_PKEY* key) {
  if (EVP_PKEY_is_a(key, "ED25519")) return "an Ed25519 key (algorithm Eddsa)";
  if (EVP_PKEY_is_a(key, "ML-DSA-44")) return "an ML-DSA-44 key (algorithm Mldsa44)";
  if (EVP_PKEY_is_a(key, "ML-DSA-65")) return "an ML-DSA-65 key";
  if (EVP_PKEY_is_a(key, "ML-DSA-87")) return "an ML-DSA-87 key";
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) return "an RSA key (algorithm Rsa2048_8192)";
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA_PSS) return "an RSASSA-PSS key";
  const char* name = EVP_PKEY_get0_type_name(key);
  return std::string("a key of type ") + (name != nullptr ? name : "unknown");
}

constexpr std::string_view kAlgorithms = "zarvik signs with ML-DSA-44, Ed25519 and RSA (2048 to 8192 bits) only";

}  // namespace

std::string private_key_hint(SignatureAlgorithmIdentifier algorithm, std::span<const uint8_t> der,
                             KeyFault::Refusal refusal) {
  std::string_view named = kAlgorithmNames[static_cast<size_t>(algorithm)];
  if (refusal == KeyFault::Refusal::InvalidEncoding) {
    if (is_encrypted_pkcs8(der)) {
      return "This is an encrypted PKCS#8 key (BEGIN ENCRYPTED PRIVATE KEY), which zarvik does not read. "
             "Decrypt it first (openssl pkcs8 -in key.pem -out plain.pem), or open it with node:crypto's "
             "createPrivateKey({ key, passphrase }) and pass the KeyObject to Signer.fromKeyObject.";
    }
    if (as_spki(der) != nullptr || is_pkcs1_public(der)) {
      return "This is a public key, but a Signer needs the private key (PKCS#8, BEGIN PRIVATE KEY). "
             "A public key goes to Verifier.fromSpkiDer or Verifier.fromSpkiPem.";
    }
    if (as_type_specific_private(EVP_PKEY_RSA, der) != nullptr) {
      return "This is a PKCS#1 RSA private key (BEGIN RSA PRIVATE KEY); zarvik reads PKCS#8. Convert it with "
             "openssl pkcs8 -topk8 -nocrypt -in key.pem -out key.pkcs8.pem, or pass "
             "crypto.createPrivateKey(pem) to Signer.fromKeyObject.";
    }
    if (as_type_specific_private(EVP_PKEY_EC, der) != nullptr) {
      return std::string("This is a SEC1 EC private key (BEGIN EC PRIVATE KEY). ") + std::string(kAlgorithms) +
             ", so converting it (openssl pkcs8 -topk8 -nocrypt) would still not make it usable.";
    }
    return "The bytes are not a PKCS#8 private key (DER, or PEM with BEGIN PRIVATE KEY).";
  }
  PkeyPtr key = as_pkcs8(der);
  if (key == nullptr) return {};
  if (refusal == KeyFault::Refusal::WrongAlgorithm) {
    return "This is " + key_kind(key.get()) + ", but the algorithm named was " + std::string(named) + ". " +
           std::string(kAlgorithms) + ".";
  }
  if (refusal == KeyFault::Refusal::Unspecified && algorithm == SignatureAlgorithmIdentifier::Rsa2048_8192) {
    int bits = EVP_PKEY_get_bits(key.get());
    if (bits < kRsaMinBits) {
      return "This RSA key has " + std::to_string(bits) +
             " bits; zarvik accepts RSA keys of 2048 to 8192 bits. Make a new key, e.g. "
             "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:3072.";
    }
    if (bits > kRsaMaxBits) {
      return "This RSA key has " + std::to_string(bits) + " bits; zarvik accepts RSA keys of 2048 to 8192 bits.";
    }
  }
  if (refusal == KeyFault::Refusal::Unspecified && algorithm == SignatureAlgorithmIdentifier::Mldsa44) {
    return "This is " + key_kind(key.get()) + "; Mldsa44 takes ML-DSA-44 keys only.";
  }
  return {};
}

std::string public_key_hint(std::span<const uint8_t> der, KeyFault::Refusal refusal) {
  if (refusal == KeyFault::Refusal::SpkiEncoding) {
    if (as_pkcs8(der) != nullptr || is_encrypted_pkcs8(der)) {
      return "This is a private key, but a Verifier needs the public key (SubjectPublicKeyInfo, BEGIN PUBLIC "
             "KEY). Get it with signer.publicKeySpki(), or openssl pkey -in key.pem -pubout.";
    }
    if (is_pkcs1_public(der)) {
      return "This is a PKCS#1 RSAPublicKey (BEGIN RSA PUBLIC KEY, or what signer.publicKey() returns for RSA); "
             "a Verifier reads SubjectPublicKeyInfo. Use signer.publicKeySpki(), or convert with "
             "openssl rsa -RSAPublicKey_in -in pub.pem -pubout.";
    }
    if (der.size() == kEd25519PublicKeyBytes || der.size() == kMldsa44PublicKeyBytes) {
      return "These look like raw public-key bytes (what signer.publicKey() returns); a Verifier reads "
             "SubjectPublicKeyInfo. Use signer.publicKeySpki() instead.";
    }
    return "The bytes are not a SubjectPublicKeyInfo public key (DER, or PEM with BEGIN PUBLIC KEY).";
  }
  return {};
}

std::string pem_hint(std::string_view text) {
  if (text.find("ENCRYPTED") != std::string_view::npos) {
    return "This is an encrypted PEM key, which zarvik does not read. Decrypt it first (openssl pkey -in key.pem "
           "-out plain.pem), or open it with node:crypto's createPrivateKey({ key, passphrase }) and pass the "
           "KeyObject to Signer.fromKeyObject.";
  }
  return {};
}

}  // namespace zv::signatures
