// The three signature algorithms a caller can name.
#pragma once

#include <array>
#include <string_view>

#include <node_api.h>

#include "module_error.h"

namespace zv::signatures {

enum class SignatureAlgorithmIdentifier { Mldsa44 = 0, Eddsa = 1, Rsa2048_8192 = 2 };

// Member names in declaration order; each member's JavaScript value is its name.
inline constexpr std::array<std::string_view, 3> kAlgorithmNames = {"Mldsa44", "Eddsa", "Rsa2048_8192"};

// The exported enum object: three read-only, non-enumerable string properties.
JsResult<napi_value> create_algorithm_enum(napi_env env);

// A JavaScript string equal to a member name, compared byte for byte.
JsResult<SignatureAlgorithmIdentifier> parseAlgorithmIdentifier(napi_env env, napi_value value);

}  // namespace zv::signatures
