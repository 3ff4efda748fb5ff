#include "signatures/binding_algorithm.h"

#include "convert.h"

namespace zv::signatures {

JsResult<napi_value> create_algorithm_enum(napi_env env) {
  napi_value object = nullptr;
  napi_status status = napi_create_object(env, &object);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to create object"));
  std::array<napi_property_descriptor, kAlgorithmNames.size()> properties{};
  for (size_t index = 0; index < kAlgorithmNames.size(); ++index) {
    ZV_ASSIGN_OR_RETURN(napi_value value, string_to_js(env, kAlgorithmNames[index]));
    properties[index].utf8name = kAlgorithmNames[index].data();
    properties[index].value = value;
    properties[index].attributes = napi_default;
  }
  status = napi_define_properties(env, object, properties.size(), properties.data());
  if (status != napi_ok) return fail(ModuleError(status, "Failed to define properties"));
  return object;
}

JsResult<SignatureAlgorithmIdentifier> parseAlgorithmIdentifier(napi_env env, napi_value value) {
  ZV_ASSIGN_OR_RETURN(size_t index, enum_from(env, value, "SignatureAlgorithmIdentifier", kAlgorithmNames));
  return static_cast<SignatureAlgorithmIdentifier>(index);
}

}  // namespace zv::signatures
