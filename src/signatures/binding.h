#pragma once

#include <node_api.h>

namespace zv::signatures {
// Define Signer and Verifier on `exports`; failures are thrown into env.
void register_signer_class(napi_env env, napi_value exports);
void register_verifier_class(napi_env env, napi_value exports);
}  // namespace zv::signatures
