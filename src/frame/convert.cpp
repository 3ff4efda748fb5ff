#include "convert.h"

#include <optional>
#include <utility>

#include "env_state.h"
#include "release_channel.h"
#include "value_shape.h"

namespace zv {

BorrowedBuffer::BorrowedBuffer(std::shared_ptr<ReleaseChannel> channel, napi_ref ref, const uint8_t* data, size_t size)
    : channel_(std::move(channel)),
      ref_(channel_ != nullptr ? channel_->env() : nullptr, ref),
      data_(size == 0 ? nullptr : data),
      size_(data == nullptr ? 0 : size) {}

BorrowedBuffer::BorrowedBuffer(BorrowedBuffer&& other) noexcept
    : channel_(std::move(other.channel_)),
      ref_(std::move(other.ref_)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

BorrowedBuffer& BorrowedBuffer::operator=(BorrowedBuffer&& other) noexcept {
  if (this != &other) {
    release();
    channel_ = std::move(other.channel_);
    ref_ = std::move(other.ref_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

BorrowedBuffer::~BorrowedBuffer() { release(); }

void BorrowedBuffer::release() {
  // Any thread: the reference goes back through the channel, never deleted here.
  napi_ref ref = ref_.release();
  data_ = nullptr;
  size_ = 0;
  if (ref != nullptr && channel_ != nullptr) channel_->release(ref);
  channel_.reset();
}

std::string_view type_name(napi_valuetype type) {
  switch (type) {
    case napi_undefined: return "Undefined";
    case napi_null: return "Null";
    case napi_boolean: return "Boolean";
    case napi_number: return "Number";
    case napi_string: return "String";
    case napi_symbol: return "Symbol";
    case napi_object: return "Object";
    case napi_function: return "Function";
    case napi_external: return "External";
    case napi_bigint: return "BigInt";
  }
  return "Unknown";
}

namespace {

// A JavaScript call that threw leaves the exception pending; wrap it so the
// caller receives that very value.
ModuleError take_exception_or(napi_env env, napi_status status, const char* reason) {
  if (status == napi_pending_exception) {
    napi_value exception = nullptr;
    if (napi_get_and_clear_last_exception(env, &exception) == napi_ok && exception != nullptr) {
      return ModuleError::from_exception(env, exception);
    }
  }
  return ModuleError(status, reason);
}

// The host's string form of a primitive (napi_coerce_to_string), read as UTF-8.
JsResult<std::string> coerced_text(napi_env env, napi_value value) {
  napi_value as_string = nullptr;
  napi_status status = napi_coerce_to_string(env, value, &as_string);
  if (status != napi_ok) return fail(take_exception_or(env, status, "Failed to coerce the value to a string"));
  return text_from(env, as_string);
}

JsResult<std::string> describe_function(napi_env env, napi_value value) {
  napi_value name = nullptr;
  napi_status status = napi_get_named_property(env, value, "name", &name);
  if (status != napi_ok) return fail(take_exception_or(env, status, "Get function name failed"));
  ZV_ASSIGN_OR_RETURN(std::string text, text_from(env, name));
  if (text.empty()) text = "anonymous";
  // A name is whatever script defined it to be, a key text included.
  if (!is_shown_text(text)) return "function with a name " + length_words(utf16_length(text));
  return "function " + text + "(..) ";
}

const char* typed_array_kind(napi_typedarray_type type, size_t* element_bytes) {
  switch (type) {
    case napi_int8_array: *element_bytes = 1; return "Int8Array";
    case napi_uint8_array: *element_bytes = 1; return "Uint8Array";
    case napi_uint8_clamped_array: *element_bytes = 1; return "Uint8ClampedArray";
    case napi_int16_array: *element_bytes = 2; return "Int16Array";
    case napi_uint16_array: *element_bytes = 2; return "Uint16Array";
    case napi_int32_array: *element_bytes = 4; return "Int32Array";
    case napi_uint32_array: *element_bytes = 4; return "Uint32Array";
    case napi_float32_array: *element_bytes = 4; return "Float32Array";
    case napi_float64_array: *element_bytes = 8; return "Float64Array";
    case napi_bigint64_array: *element_bytes = 8; return "BigInt64Array";
    case napi_biguint64_array: *element_bytes = 8; return "BigUint64Array";
#ifdef NODE_API_HAS_FLOAT16_ARRAY
    case napi_float16_array: *element_bytes = 2; return "Float16Array";
#endif
  }
  *element_bytes = 1;
  return "TypedArray";
}

// A Uint8Array is a Buffer when it shares Buffer.prototype, found through a
// Buffer made here rather than through globals that script may replace.
bool has_buffer_prototype(napi_env env, napi_value value) {
  void* data = nullptr;
  napi_value probe = nullptr;
  napi_value buffer_prototype = nullptr;
  napi_value prototype = nullptr;
  bool same = false;
  return napi_create_buffer(env, 0, &data, &probe) == napi_ok &&
         napi_get_prototype(env, probe, &buffer_prototype) == napi_ok &&
         napi_get_prototype(env, value, &prototype) == napi_ok &&
         napi_strict_equals(env, prototype, buffer_prototype, &same) == napi_ok && same;
}

// Binary data (a key, a password) is named by kind and size only: its bytes
// must never reach a message that may end up in a log. Empty when `value` is
// not binary data.
std::optional<std::string> describe_binary(napi_env env, napi_value value) {
  const char* kind = nullptr;
  size_t bytes = 0;
  bool is = false;
  if (napi_is_typedarray(env, value, &is) == napi_ok && is) {
    napi_typedarray_type type = napi_uint8_array;
    size_t length = 0;
    if (napi_get_typedarray_info(env, value, &type, &length, nullptr, nullptr, nullptr) != napi_ok) return std::nullopt;
    size_t element_bytes = 1;
    kind = typed_array_kind(type, &element_bytes);
    if (type == napi_uint8_array && has_buffer_prototype(env, value)) kind = "Buffer";
    bytes = length * element_bytes;
  } else if (napi_is_dataview(env, value, &is) == napi_ok && is) {
    if (napi_get_dataview_info(env, value, &bytes, nullptr, nullptr, nullptr) != napi_ok) return std::nullopt;
    kind = "DataView";
  } else if (napi_is_arraybuffer(env, value, &is) == napi_ok && is) {
    void* data = nullptr;
    if (napi_get_arraybuffer_info(env, value, &data, &bytes) != napi_ok) return std::nullopt;
    kind = "ArrayBuffer";
  } else {
    return std::nullopt;
  }
  return "Object " + std::string(kind) + "(" + std::to_string(bytes) + (bytes == 1 ? " byte)" : " bytes)");
}

JsResult<std::string> describe_object(napi_env env, napi_value value) {
  if (auto binary = describe_binary(env, value)) return std::move(*binary);
  napi_value global = nullptr;
  napi_status status = napi_get_global(env, &global);
  if (status != napi_ok) return fail(ModuleError(status, "Get global object from Env failed"));
  napi_value json = nullptr;
  status = napi_get_named_property(env, global, "JSON", &json);
  if (status != napi_ok)
    return fail(take_exception_or(env, status, "Failed to get property `JSON` of the global object"));
  napi_value stringify = nullptr;
  status = napi_get_named_property(env, json, "stringify", &stringify);
  if (status != napi_ok) return fail(take_exception_or(env, status, "Failed to get property `stringify` of `JSON`"));
  napi_value undefined = nullptr;
  napi_get_undefined(env, &undefined);
  napi_value text = nullptr;
  status = napi_call_function(env, undefined, stringify, 1, &value, &text);
  if (status != napi_ok) return fail(take_exception_or(env, status, "Call Function failed"));
  // JSON.stringify answers undefined for values it cannot render (an object
  // whose toJSON returns undefined); the description then shows that word.
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, text, &type) == napi_ok && type != napi_string) {
    ZV_ASSIGN_OR_RETURN(std::string rendered, coerced_text(env, text));
    return "Object " + (is_shown_text(rendered) ? rendered : length_words(utf16_length(rendered)));
  }
  ZV_ASSIGN_OR_RETURN(std::string rendered, text_from(env, text));
  return object_description(rendered);
}

}  // namespace

JsResult<std::string> describe_value(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  napi_status status = napi_typeof(env, value, &type);
  if (status != napi_ok) return fail(ModuleError(status, std::string()));
  switch (type) {
    case napi_undefined:
    case napi_null:
    case napi_string:
    case napi_symbol:
    case napi_external: return std::string(type_name(type));
    case napi_boolean:
    case napi_number:
    case napi_bigint: {
      ZV_ASSIGN_OR_RETURN(std::string rendered, coerced_text(env, value));
      // Only a BigInt's digits can be long enough to carry a secret.
      if (!is_shown_text(rendered)) return std::string(type_name(type)) + " " + length_words(utf16_length(rendered));
      return std::string(type_name(type)) + " " + rendered + " ";
    }
    case napi_object: return describe_object(env, value);
    case napi_function: return describe_function(env, value);
  }
  return std::string("Unknown");
}

JsResult<std::string> text_from(napi_env env, napi_value value) {
  size_t len = 0;
  napi_status status = napi_get_value_string_utf8(env, value, nullptr, 0, &len);
  auto conversion_error = [&](napi_status failed) -> ModuleError {
    auto description = describe_value(env, value);
    if (!description.ok()) return std::move(description).error();
    return ModuleError(failed, "Failed to convert JavaScript value `" + description.value() + "` into a string");
  };
  if (status != napi_ok) return fail(conversion_error(status));
  // The host writes a terminating NUL; the text keeps embedded NULs because
  // its length comes from the host, not from the terminator.
  std::string text;
  text.resize(len + 1);
  size_t written = 0;
  status = napi_get_value_string_utf8(env, value, text.data(), len + 1, &written);
  if (status != napi_ok) return fail(conversion_error(status));
  text.resize(std::min(written, len + 1));
  return text;
}

JsResult<uint32_t> uint32_from(napi_env env, napi_value value) {
  uint32_t number = 0;
  napi_status status = napi_get_value_uint32(env, value, &number);
  if (status == napi_ok) return number;
  napi_valuetype type = napi_undefined;
  napi_status type_status = napi_typeof(env, value, &type);
  if (type_status != napi_ok) return fail(ModuleError(type_status, std::string()));
  return fail(ModuleError(status, "Failed to convert a JavaScript value of type " + std::string(type_name(type)) +
                                      " into an unsigned 32-bit integer"));
}

JsResult<BorrowedBuffer> borrowed_buffer_from(napi_env env, napi_value value) {
  napi_status status = napi_ok;
  JsRef ref = JsRef::strong(env, value, &status);
  if (!ref) return fail(ModuleError(status, "Failed to create reference from Buffer"));
  EnvState* state = env_state(env);
  std::shared_ptr<ReleaseChannel> channel = state != nullptr ? state->release : nullptr;
  void* data = nullptr;
  size_t length = 0;
  status = napi_get_buffer_info(env, value, &data, &length);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to get Buffer pointer and length"));
  return BorrowedBuffer(std::move(channel), ref.release(), static_cast<const uint8_t*>(data), length);
}

JsResult<InputBytes> input_bytes_from(napi_env env, napi_value value, size_t& copy_budget) {
  void* data = nullptr;
  size_t length = 0;
  if (napi_get_buffer_info(env, value, &data, &length) == napi_ok && length <= copy_budget) {
    copy_budget -= length;
    const auto* bytes = static_cast<const uint8_t*>(data);
    return InputBytes(length == 0 ? OwnedBuffer() : OwnedBuffer(bytes, bytes + length));
  }
  // Too large to copy, or not a Buffer: the borrowed form, which also gives
  // a non-Buffer exactly the failure it always had.
  ZV_ASSIGN_OR_RETURN(BorrowedBuffer borrowed, borrowed_buffer_from(env, value));
  return InputBytes(std::move(borrowed));
}

namespace {
template <typename T, typename Convert>
JsResult<std::vector<T>> list_from(napi_env env, napi_value value, Convert convert) {
  uint32_t length = 0;
  napi_status status = napi_get_array_length(env, value, &length);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to get Array length"));
  std::vector<T> items;
  items.reserve(length);
  for (uint32_t index = 0; index < length; ++index) {
    napi_value element = nullptr;
    status = napi_get_element(env, value, index, &element);
    if (status != napi_ok) {
      return fail(
          take_exception_or(env, status, ("Failed to get element with index `" + std::to_string(index) + "`").c_str()));
    }
    // Elements converted so far are released when `items` goes out of scope.
    ZV_ASSIGN_OR_RETURN(T item, convert(env, element));
    items.push_back(std::move(item));
  }
  return items;
}
}  // namespace

JsResult<std::vector<BorrowedBuffer>> buffer_list_from(napi_env env, napi_value value) {
  return list_from<BorrowedBuffer>(env, value, borrowed_buffer_from);
}

JsResult<std::vector<InputBytes>> input_list_from(napi_env env, napi_value value, size_t& copy_budget) {
  return list_from<InputBytes>(
      env, value, [&](napi_env env, napi_value element) { return input_bytes_from(env, element, copy_budget); });
}

JsResult<std::vector<std::string>> text_list_from(napi_env env, napi_value value) {
  return list_from<std::string>(env, value, text_from);
}

JsResult<size_t> enum_from(napi_env env, napi_value value, std::string_view enum_name,
                           std::span<const std::string_view> members) {
  auto text = text_from(env, value);
  if (!text.ok()) {
    ModuleError inner = std::move(text).error();
    // A value that script threw (JSON.stringify while describing the value)
    // reaches the caller as itself, not folded into a message.
    if (inner.status() == napi_pending_exception || inner.wraps_exception()) return fail(std::move(inner));
    std::string reason = "Failed to convert napi value into enum `" + std::string(enum_name) + "`. " + inner.display();
    return fail(ModuleError(inner.status(), std::move(reason)));
  }
  for (size_t index = 0; index < members.size(); ++index) {
    if (members[index] == text.value()) return index;
  }
  // A long text is most likely something else given in the wrong place (a
  // key, a token): its length is shown, never the text.
  std::string shown = is_shown_text(text.value()) ? "value `" + quoted_literal(text.value()) + "`"
                                                  : "value " + length_words(utf16_length(text.value()));
  return fail(
      ModuleError(napi_invalid_arg, shown + " does not match any variant of enum `" + std::string(enum_name) + "`"));
}

JsResult<napi_value> undefined_to_js(napi_env env) {
  napi_value result = nullptr;
  napi_status status = napi_get_undefined(env, &result);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to create napi undefined value"));
  return result;
}

JsResult<napi_value> null_to_js(napi_env env) {
  napi_value result = nullptr;
  napi_status status = napi_get_null(env, &result);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to create napi null"));
  return result;
}

JsResult<napi_value> number_to_js(napi_env env, double value) {
  napi_value result = nullptr;
  napi_status status = napi_create_double(env, value, &result);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to create napi number"));
  return result;
}

JsResult<napi_value> set_property(napi_env env, napi_value object, const char* key, napi_value value) {
  napi_status status = napi_set_named_property(env, object, key, value);
  if (status != napi_ok) return fail(ModuleError(status, std::string("Failed to set property `") + key + "`"));
  return object;
}

JsResult<napi_value> bool_to_js(napi_env env, bool value) {
  napi_value result = nullptr;
  napi_status status = napi_get_boolean(env, value, &result);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to convert a boolean into a JavaScript value"));
  return result;
}

JsResult<napi_value> string_to_js(napi_env env, std::string_view text) {
  napi_value result = nullptr;
  napi_status status = napi_create_string_utf8(env, text.data(), text.size(), &result);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to convert a text into a JavaScript string"));
  return result;
}

namespace {
constexpr size_t kCopiedResultBytes = 4096;
}  // namespace

JsResult<napi_value> buffer_to_js(napi_env env, OwnedBuffer bytes) {
  napi_value result = nullptr;
  if (bytes.empty()) {
    void* data = nullptr;
    napi_status status = napi_create_buffer(env, 0, &data, &result);
    if (status != napi_ok) return fail(ModuleError(status, "Failed to create napi buffer"));
    return result;
  }
  // Small results (every signature and public key) are copied into a Buffer
  // of the host's own: an external Buffer costs a weak handle, a finaliser
  // and external-memory accounting, far more than copying a few hundred bytes.
  if (bytes.size() <= kCopiedResultBytes) {
    napi_status status = napi_create_buffer_copy(env, bytes.size(), bytes.data(), nullptr, &result);
    if (status != napi_ok) return fail(ModuleError(status, "Failed to create napi buffer"));
    return result;
  }
  // Larger ones are handed over without a copy and freed with the Buffer.
  auto* owner = new OwnedBuffer(std::move(bytes));
  napi_status status = napi_create_external_buffer(
      env, owner->size(), owner->data(), [](napi_env, void*, void* hint) { delete static_cast<OwnedBuffer*>(hint); },
      owner, &result);
  if (status == napi_ok) return result;
  if (status == napi_no_external_buffers_allowed) {
    // Hosts that forbid external memory get a copy; ours is freed at once.
    status = napi_create_buffer_copy(env, owner->size(), owner->data(), nullptr, &result);
    delete owner;
    if (status == napi_ok) return result;
    return fail(ModuleError(status, "Failed to create napi buffer"));
  }
  delete owner;
  return fail(ModuleError(status, "Failed to create napi buffer"));
}

void attach_under_symbol(napi_env env, napi_value target, const char* symbol_name,
                         std::span<const napi_property_descriptor> functions) {
  napi_value global = nullptr;
  napi_value symbol_ctor = nullptr;
  napi_value symbol_for = nullptr;
  napi_value key_text = nullptr;
  napi_value key = nullptr;
  napi_value holder = nullptr;
  if (napi_get_global(env, &global) != napi_ok ||
      napi_get_named_property(env, global, "Symbol", &symbol_ctor) != napi_ok ||
      napi_get_named_property(env, symbol_ctor, "for", &symbol_for) != napi_ok ||
      napi_create_string_utf8(env, symbol_name, NAPI_AUTO_LENGTH, &key_text) != napi_ok ||
      napi_call_function(env, symbol_ctor, symbol_for, 1, &key_text, &key) != napi_ok ||
      napi_create_object(env, &holder) != napi_ok) {
    return;
  }
  if (napi_define_properties(env, holder, functions.size(), functions.data()) != napi_ok) return;
  napi_property_descriptor property{nullptr, key, nullptr, nullptr, nullptr, holder, napi_default, nullptr};
  napi_define_properties(env, target, 1, &property);
}

}  // namespace zv
