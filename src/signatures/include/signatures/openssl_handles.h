// Owning pointers for the OpenSSL objects the signature code uses. OpenSSL
// comes from the host Node process (its symbols resolve at load time).
#pragma once

#include <memory>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace zv::signatures {

template <typename T, void (*Free)(T*)>
struct OpenSslDeleter {
  void operator()(T* object) const { Free(object); }
};

using PkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OpenSslDeleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpenSslDeleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, OpenSslDeleter<BIGNUM, BN_free>>;
using Pkcs8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, OpenSslDeleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;

inline void free_openssl_bytes(unsigned char* bytes) { OPENSSL_free(bytes); }
using OpenSslBytes = std::unique_ptr<unsigned char, OpenSslDeleter<unsigned char, free_openssl_bytes>>;

// SHA-256 fetched once: an implicit fetch on every digest costs more than
// hashing a short part.
const EVP_MD* sha256();

// Whether the host's OpenSSL can do ML-DSA (3.5 or later), checked once.
bool host_supports_mldsa();

}  // namespace zv::signatures
