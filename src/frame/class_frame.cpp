#include "class_frame.h"

#include <random>
#include <string>
#include <vector>

namespace zv {
namespace {
// Set only while a static factory is inside napi_new_instance, so that the
// shared constructor lets exactly that construction through.
thread_local bool tls_in_factory = false;

void finalize_record(napi_env env, void* data, void*) noexcept {
  // The record's weak reference goes with it, on this (JavaScript) thread.
  delete static_cast<NativeRecord*>(data);
}
}  // namespace

napi_type_tag make_type_tag() {
  std::random_device device;
  std::uniform_int_distribution<uint64_t> pick;
  std::mt19937_64 engine((static_cast<uint64_t>(device()) << 32) ^ device());
  return napi_type_tag{pick(engine), pick(engine)};
}

napi_value class_constructor(napi_env env, napi_callback_info) noexcept {
  if (tls_in_factory) return nullptr;
  napi_throw_error(env, nullptr, "Class contains no `constructor`, can not new it!");
  return nullptr;
}

JsResult<napi_value> instance_from_record(napi_env env, napi_value constructor, std::unique_ptr<NativeRecord> record,
                                          const RecordType& type) {
  napi_value instance = nullptr;
  tls_in_factory = true;
  napi_status status = napi_new_instance(env, constructor, 0, nullptr, &instance);
  tls_in_factory = false;
  if (status == napi_pending_exception) {
    napi_value exception = nullptr;
    napi_get_and_clear_last_exception(env, &exception);
    napi_throw(env, exception);
    return fail(ModuleError::pending_exception());
  }
  if (status != napi_ok) {
    return fail(ModuleError(status, "Failed to create instance of class `" + std::string(type.class_name) + "`"));
  }
  NativeRecord* raw = record.get();
  napi_ref wrapper_ref = nullptr;
  status = napi_wrap(env, instance, raw, finalize_record, nullptr, &wrapper_ref);
  if (status != napi_ok) {
    return fail(ModuleError(status, "Failed to initialize class `" + std::string(type.class_name) + "`"));
  }
  raw->wrapper_ref = JsRef(env, wrapper_ref);
  static_cast<void>(record.release());  // owned by the instance from here on
  status = napi_type_tag_object(env, instance, &type.tag);
  if (status != napi_ok) {
    return fail(ModuleError(status, "Failed to initialize class `" + std::string(type.class_name) + "`"));
  }
  return instance;
}

JsResult<NativeRecord*> unwrap_record(napi_env env, napi_value object, const RecordType& type) {
  auto message = [&] {
    return "Failed to unwrap exclusive reference of `" + std::string(type.record_name) + "` type from napi value";
  };
  void* data = nullptr;
  napi_status status = napi_unwrap(env, object, &data);
  if (status != napi_ok) return fail(ModuleError(status, message()));
  bool matches = false;
  status = napi_check_object_type_tag(env, object, &type.tag, &matches);
  if (status != napi_ok) return fail(ModuleError(status, message()));
  if (!matches) return fail(ModuleError(napi_invalid_arg, message()));
  return static_cast<NativeRecord*>(data);
}

void define_class(napi_env env, napi_value exports, const char* name, std::span<const MethodSpec> methods) {
  // Instance methods go onto the prototype as plain functions rather than as
  // class descriptors: the engine would otherwise check `this` itself and
  // throw "Illegal invocation" before the module could name the record type
  // it expected.
  std::vector<napi_property_descriptor> statics;
  std::vector<napi_property_descriptor> instance_methods;
  for (const MethodSpec& method : methods) {
    napi_property_descriptor descriptor{};
    descriptor.utf8name = method.name;
    descriptor.method = method.callback;
    // Static factories are neither writable, enumerable nor configurable;
    // instance methods are all three.
    descriptor.attributes = method.is_static
                                ? napi_static
                                : static_cast<napi_property_attributes>(napi_writable | napi_configurable |
                                                                        (method.enumerable ? napi_enumerable : 0));
    (method.is_static ? statics : instance_methods).push_back(descriptor);
  }
  napi_value constructor = nullptr;
  napi_status status = napi_define_class(env, name, NAPI_AUTO_LENGTH, class_constructor, nullptr, statics.size(),
                                         statics.data(), &constructor);
  napi_value prototype = nullptr;
  if (status == napi_ok) status = napi_get_named_property(env, constructor, "prototype", &prototype);
  if (status == napi_ok) {
    status = napi_define_properties(env, prototype, instance_methods.size(), instance_methods.data());
  }
  if (status == napi_ok) status = napi_set_named_property(env, exports, name, constructor);
  if (status != napi_ok) ModuleError(status, "Failed to register class `" + std::string(name) + "`").throw_in(env);
}

}  // namespace zv
