// The three signature algorithms a caller can name.
#pragma once

#include <array>
#include <string_view>

namespace zv::signatures {

enum class SignatureAlgorithmIdentifier { Mldsa44 = 0, Eddsa = 1, Rsa2048_8192 = 2 };

// Member names in declaration order; each member's JavaScript value is its name.
inline constexpr std::array<std::string_view, 3> kAlgorithmNames = {"Mldsa44", "Eddsa", "Rsa2048_8192"};

}  // namespace zv::signatures
