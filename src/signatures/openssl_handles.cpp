#include "signatures/openssl_handles.h"

#include <openssl/crypto.h>

namespace zv::signatures {

const EVP_MD* sha256() {
  static const EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  return md;
}

bool host_supports_mldsa() {
  static const bool supported = [] {
    if (OpenSSL_version_num() < 0x30500000UL) return false;
    EVP_SIGNATURE* algorithm = EVP_SIGNATURE_fetch(nullptr, "ML-DSA-44", nullptr);
    if (algorithm == nullptr) return false;
    EVP_SIGNATURE_free(algorithm);
    return true;
  }();
  return supported;
}

}  // namespace zv::signatures
