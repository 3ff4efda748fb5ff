// Temporary registration of Signer and Verifier until their methods land.
#include "signatures/binding.h"

#include <array>

#include "class_frame.h"
#include "trampoline.h"

namespace zv::signatures {
namespace {
template <size_t N>
JsResult<napi_value> not_yet(napi_env, const CallArgs<N>&) {
  return fail(ModuleError("not implemented yet"));
}

constexpr std::array<MethodSpec, 5> kSignerMethods = {{
    {"fromPkcs8Der", trampoline<2, not_yet<2>>, true},
    {"fromPkcs8Pem", trampoline<2, not_yet<2>>, true},
    {"publicKey", trampoline<0, not_yet<0>>, false},
    {"signParts", trampoline<2, not_yet<2>>, false},
    {"signRaw", trampoline<2, not_yet<2>>, false},
}};
constexpr std::array<MethodSpec, 4> kVerifierMethods = {{
    {"fromSpkiDer", trampoline<2, not_yet<2>>, true},
    {"fromSpkiPem", trampoline<2, not_yet<2>>, true},
    {"verifyParts", trampoline<3, not_yet<3>>, false},
    {"verifyRaw", trampoline<3, not_yet<3>>, false},
}};
}  // namespace

void register_signer_class(napi_env env, napi_value exports) { define_class(env, exports, "Signer", kSignerMethods); }
void register_verifier_class(napi_env env, napi_value exports) {
  define_class(env, exports, "Verifier", kVerifierMethods);
}

}  // namespace zv::signatures
