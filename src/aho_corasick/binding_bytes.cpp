#include "aho_corasick/binding_bytes.h"

#include <cstring>

namespace zv::aho_corasick {

JsResult<ByteView> bytes_from(napi_env env, napi_value value, bool* is_bytes) {
  bool typed = false;
  napi_status status = napi_is_typedarray(env, value, &typed);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to inspect the argument"));
  *is_bytes = false;
  if (!typed) return ByteView{};
  napi_typedarray_type type = napi_int8_array;
  size_t length = 0;
  void* data = nullptr;
  status = napi_get_typedarray_info(env, value, &type, &length, &data, nullptr, nullptr);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to get Buffer pointer and length"));
  if (type != napi_uint8_array) return ByteView{};
  *is_bytes = true;
  // An empty view may have no memory at all; the scans still want a pointer.
  static const uint8_t kNoBytes = 0;
  if (data == nullptr || length == 0) return ByteView{&kNoBytes, 0};
  return ByteView{static_cast<const uint8_t*>(data), length};
}

JsResult<ByteView> required_bytes(napi_env env, napi_value value) {
  bool is_bytes = false;
  ZV_ASSIGN_OR_RETURN(ByteView view, bytes_from(env, value, &is_bytes));
  if (!is_bytes) return fail(ModuleError(napi_invalid_arg, "The argument must be a Buffer or a Uint8Array"));
  return view;
}

JsResult<napi_value> PackedMatches::to_js(napi_env env) const {
  void* data = nullptr;
  napi_value buffer = nullptr;
  napi_status status = napi_create_arraybuffer(env, values_.size() * sizeof(double), &data, &buffer);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to create an ArrayBuffer"));
  if (!values_.empty()) std::memcpy(data, values_.data(), values_.size() * sizeof(double));
  napi_value array = nullptr;
  status = napi_create_typedarray(env, napi_float64_array, values_.size(), buffer, 0, &array);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to create a Float64Array"));
  return array;
}

}  // namespace zv::aho_corasick
