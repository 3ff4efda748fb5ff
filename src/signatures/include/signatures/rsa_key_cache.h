// RSA private-key operations share state inside the key (its blinding), which
// threads signing with one key take turns on: 15 threads on one RSA-2048 key
// lose a fifth to a quarter of their throughput. So each thread signs RSA with
// a copy of its own, made on first use and kept for the few keys it saw last.
// The copies are of an immutable key, so they never go stale.
#pragma once

#include <openssl/evp.h>

#include "signatures/keys.h"

namespace zv::signatures {

// This thread's copy of `key`'s private key (the key itself if copying
// fails); valid until this thread next asks for a key it does not hold.
EVP_PKEY* rsa_key_for_this_thread(const SigningKey& key);

}  // namespace zv::signatures
