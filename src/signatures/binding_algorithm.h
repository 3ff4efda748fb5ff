// The algorithm names as JavaScript sees them.
#pragma once

#include <node_api.h>

#include "module_error.h"
#include "signatures/algorithm.h"

namespace zv::signatures {

// The exported enum object: three read-only, non-enumerable string properties.
JsResult<napi_value> create_algorithm_enum(napi_env env);

// A JavaScript string equal to a member name, compared byte for byte.
JsResult<SignatureAlgorithmIdentifier> parseAlgorithmIdentifier(napi_env env, napi_value value);

}  // namespace zv::signatures
