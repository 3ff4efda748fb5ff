// The JavaScript classes Signer and Verifier. The factories parse a key for a
// named algorithm; the asynchronous methods only convert their arguments, make
// the completion and queue a job, so no cryptographic work happens on the
// JavaScript thread, and no copy beyond the few KiB of small inputs.
#include "signatures/binding.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "class_frame.h"
#include "completion_channel.h"
#include "convert.h"
#include "env_state.h"
#include "signatures/binding_algorithm.h"
#include "signatures/binding_jobs.h"
#include "signatures/key_hints.h"
#include "signatures/keys.h"
#include "signatures/pem.h"
#include "trampoline.h"

namespace zv::signatures {
namespace {

class JsSigner final : public NativeRecord {
 public:
  static inline const RecordType kType{"JsSigner", "Signer", make_type_tag()};
  explicit JsSigner(std::shared_ptr<const SigningKey> key) : key(std::move(key)) {}
  const std::shared_ptr<const SigningKey> key;
};

class JsVerifier final : public NativeRecord {
 public:
  static inline const RecordType kType{"JsVerifier", "Verifier", make_type_tag()};
  explicit JsVerifier(std::shared_ptr<const VerifyingKey> key) : key(std::move(key)) {}
  const std::shared_ptr<const VerifyingKey> key;
};

// The bytes of a DER Buffer argument, copied: the key outlives the call.
JsResult<std::vector<uint8_t>> der_argument(napi_env env, napi_value value) {
  ZV_ASSIGN_OR_RETURN(BorrowedBuffer buffer, borrowed_buffer_from(env, value));
  return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

// A refused key as the caller sees it: the fault's own text, code InvalidArg
// for the bytes' fault and GenericFailure for a host without the algorithm,
// and `hint` (when there is one) beside them.
ModuleError module_error_from(KeyFault fault, std::string hint) {
  napi_status status = fault.kind == KeyFault::Kind::HostUnsupported ? napi_generic_failure : napi_invalid_arg;
  return ModuleError(status, std::move(fault.text)).with_hint(std::move(hint));
}

// PEM text that could not be decoded: InvalidArg, with the PEM reader's text.
ModuleError module_error_from(const PemFault& fault, std::string hint) {
  return ModuleError(napi_invalid_arg, std::string(fault.text())).with_hint(std::move(hint));
}

JsResult<std::vector<uint8_t>> pem_argument(napi_env env, napi_value value) {
  ZV_ASSIGN_OR_RETURN(std::string text, text_from(env, value));
  auto decoded = decodePem(text);
  if (!decoded.ok()) {
    return fail(module_error_from(decoded.error(), pem_hint(text)));
  }
  return std::move(decoded).value();
}

template <auto ReadKeyBytes>
JsResult<napi_value> signer_factory(napi_env env, const CallArgs<2>& args) {
  ZV_ASSIGN_OR_RETURN(SignatureAlgorithmIdentifier algorithm, parseAlgorithmIdentifier(env, args[0]));
  ZV_ASSIGN_OR_RETURN(std::vector<uint8_t> der, ReadKeyBytes(env, args[1]));
  auto key = parsePkcs8(algorithm, der);
  if (!key.ok()) {
    std::string hint = private_key_hint(algorithm, der, key.error().refusal);
    return fail(module_error_from(std::move(key).error(), std::move(hint)));
  }
  return instance_from_record(env, args.this_arg, std::make_unique<JsSigner>(std::move(key).value()), JsSigner::kType);
}

template <auto ReadKeyBytes>
JsResult<napi_value> verifier_factory(napi_env env, const CallArgs<2>& args) {
  ZV_ASSIGN_OR_RETURN(SignatureAlgorithmIdentifier algorithm, parseAlgorithmIdentifier(env, args[0]));
  ZV_ASSIGN_OR_RETURN(std::vector<uint8_t> der, ReadKeyBytes(env, args[1]));
  auto key = parseSpki(algorithm, der);
  if (!key.ok()) {
    std::string hint = public_key_hint(der, key.error().refusal);
    return fail(module_error_from(std::move(key).error(), std::move(hint)));
  }
  return instance_from_record(env, args.this_arg, std::make_unique<JsVerifier>(std::move(key).value()),
                              JsVerifier::kType);
}

// The public key as a SubjectPublicKeyInfo, which Verifier.fromSpkiDer reads.
JsResult<napi_value> public_key_spki(napi_env env, const CallArgs<0>& args) {
  ZV_ASSIGN_OR_RETURN(JsSigner * signer, unwrap<JsSigner>(env, args.this_arg));
  if (signer->key->spki.empty()) return fail(ModuleError("Failed to encode the public key as SubjectPublicKeyInfo"));
  return buffer_to_js(env, OwnedBuffer(signer->key->spki));
}

JsResult<napi_value> public_key(napi_env env, const CallArgs<0>& args) {
  ZV_ASSIGN_OR_RETURN(JsSigner * signer, unwrap<JsSigner>(env, args.this_arg));
  return buffer_to_js(env, OwnedBuffer(signer->key->public_key));
}

JsResult<MessageInput> raw_input(napi_env env, napi_value value, size_t& copy_budget) {
  ZV_ASSIGN_OR_RETURN(InputBytes buffer, input_bytes_from(env, value, copy_budget));
  return MessageInput(RawMessage{std::move(buffer)});
}

JsResult<MessageInput> parts_input(napi_env env, napi_value value, size_t& copy_budget) {
  ZV_ASSIGN_OR_RETURN(std::vector<InputBytes> parts, input_list_from(env, value, copy_budget));
  return MessageInput(PartsMessage{std::move(parts)});
}

template <auto ReadInput>
JsResult<napi_value> sign(napi_env env, const CallArgs<2>& args) {
  ZV_ASSIGN_OR_RETURN(JsSigner * signer, unwrap<JsSigner>(env, args.this_arg));
  size_t copy_budget = kCopiedInputLimit;
  ZV_ASSIGN_OR_RETURN(MessageInput input, ReadInput(env, args[0], copy_budget));
  ZV_ASSIGN_OR_RETURN(CompletionHandle callback, create_completion(env, args[1]));
  ZV_ASSIGN_OR_RETURN(std::shared_ptr<EnvLifetime> lifetime, env_lifetime(env));
  ZV_TRY(queue_sign_job(std::move(lifetime), signer->key, std::move(input), std::move(callback)));
  return undefined_to_js(env);
}

template <auto ReadInput>
JsResult<napi_value> verify(napi_env env, const CallArgs<3>& args) {
  ZV_ASSIGN_OR_RETURN(JsVerifier * verifier, unwrap<JsVerifier>(env, args.this_arg));
  size_t copy_budget = kCopiedInputLimit;
  ZV_ASSIGN_OR_RETURN(InputBytes signature, input_bytes_from(env, args[0], copy_budget));
  ZV_ASSIGN_OR_RETURN(MessageInput input, ReadInput(env, args[1], copy_budget));
  ZV_ASSIGN_OR_RETURN(CompletionHandle callback, create_completion(env, args[2]));
  ZV_ASSIGN_OR_RETURN(std::shared_ptr<EnvLifetime> lifetime, env_lifetime(env));
  ZV_TRY(queue_verify_job(std::move(lifetime), verifier->key, std::move(signature), std::move(input),
                          std::move(callback)));
  return undefined_to_js(env);
}

constexpr std::array<MethodSpec, 6> kSignerMethods = {{
    {"fromPkcs8Der", trampoline<2, signer_factory<der_argument>>, true},
    {"fromPkcs8Pem", trampoline<2, signer_factory<pem_argument>>, true},
    {"publicKey", trampoline<0, public_key>, false},
    {"signParts", trampoline<2, sign<parts_input>>, false},
    {"signRaw", trampoline<2, sign<raw_input>>, false},
    {"publicKeySpki", trampoline<0, public_key_spki>, false, false},
}};

constexpr std::array<MethodSpec, 4> kVerifierMethods = {{
    {"fromSpkiDer", trampoline<2, verifier_factory<der_argument>>, true},
    {"fromSpkiPem", trampoline<2, verifier_factory<pem_argument>>, true},
    {"verifyParts", trampoline<3, verify<parts_input>>, false},
    {"verifyRaw", trampoline<3, verify<raw_input>>, false},
}};

}  // namespace

void register_signer_class(napi_env env, napi_value exports) { define_class(env, exports, "Signer", kSignerMethods); }
void register_verifier_class(napi_env env, napi_value exports) {
  define_class(env, exports, "Verifier", kVerifierMethods);
}

}  // namespace zv::signatures
