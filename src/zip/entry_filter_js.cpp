// Calling the extraction's filter once per listed entry.
#include "zip/entry_filter_js.h"

#include <string>

namespace zv::zip {
namespace {

// A pending exception stays the caller's; any other failure is the host's.
ModuleError call_failure(napi_env env, napi_status status, const char* what) {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) return ModuleError::pending_exception();
  return ModuleError(status, what);
}

JsResult<bool> is_thenable(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  napi_status status = napi_typeof(env, value, &type);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to get the type of the filter's result"));
  if (type != napi_object && type != napi_function) return false;
  napi_value then = nullptr;
  // Reading `then` may run a getter; what it throws is the call's failure.
  status = napi_get_named_property(env, value, "then", &then);
  if (status != napi_ok) return fail(call_failure(env, status, "Failed to get property `then`"));
  status = napi_typeof(env, then, &type);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to get the type of the filter's result"));
  return type == napi_function;
}

}  // namespace

JsResult<std::vector<bool>> select_entries(napi_env env, napi_value filter, napi_value listing) {
  uint32_t length = 0;
  napi_status status = napi_get_array_length(env, listing, &length);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to get Array length"));
  napi_value undefined = nullptr;
  status = napi_get_undefined(env, &undefined);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to get undefined"));
  std::vector<bool> selected(length, false);
  for (uint32_t index = 0; index < length; ++index) {
    napi_value entry = nullptr;
    status = napi_get_element(env, listing, index, &entry);
    if (status != napi_ok) {
      return fail(ModuleError(status, "Failed to get element with index `" + std::to_string(index) + "`"));
    }
    napi_value result = nullptr;
    status = napi_call_function(env, undefined, filter, 1, &entry, &result);
    if (status != napi_ok) return fail(call_failure(env, status, "Failed to call options.filter"));
    ZV_ASSIGN_OR_RETURN(const bool thenable, is_thenable(env, result));
    if (thenable) {
      napi_throw_type_error(env, "BooleanExpected",
                            "options.filter must return a boolean, not a promise: it is called synchronously");
      return fail(ModuleError::pending_exception());
    }
    napi_value truth = nullptr;
    bool chosen = false;
    status = napi_coerce_to_bool(env, result, &truth);
    if (status == napi_ok) status = napi_get_value_bool(env, truth, &chosen);
    if (status != napi_ok) return fail(ModuleError(status, "Failed to read the filter's result"));
    selected[index] = chosen;
  }
  return selected;
}

}  // namespace zv::zip
