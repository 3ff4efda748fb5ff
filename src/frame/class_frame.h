// Class mechanics shared by the four classes: no usable constructor, static
// factories that attach a native record to a fresh instance, unwrapping that
// recognises the record's class, and the finaliser.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include <node_api.h>

#include "js_ref.h"

#include "module_error.h"

namespace zv {

// Base of every native record (JsZipReader, JsAhoCorasick, JsSigner,
// JsVerifier). The instance owns it from the moment napi_wrap succeeds.
class NativeRecord {
 public:
  NativeRecord() { live_count_.fetch_add(1, std::memory_order_relaxed); }
  NativeRecord(const NativeRecord&) = delete;
  NativeRecord& operator=(const NativeRecord&) = delete;
  virtual ~NativeRecord() { live_count_.fetch_sub(1, std::memory_order_relaxed); }
  JsRef wrapper_ref;  // the weak reference napi_wrap returned

  // How many records exist in the process: leak tests watch it return to
  // its starting level.
  static uint64_t live_count() { return live_count_.load(std::memory_order_relaxed); }

 private:
  static inline std::atomic<uint64_t> live_count_{0};
};

struct RecordType {
  const char* record_name;  // "JsZipReader", ... (for the unwrap message)
  const char* class_name;   // "ZipReader", ... (for the factory messages)
  napi_type_tag tag;        // set on every instance the factory makes
};

// A tag per record type, random per process load of this addon: two copies of
// the addon loaded side by side must not recognise each other's records.
napi_type_tag make_type_tag();

// The constructor callback of every class.
napi_value class_constructor(napi_env env, napi_callback_info info) noexcept;

// The tail of every static factory: makes an instance of `constructor` (the
// factory's `this`) and attaches `record` to it.
JsResult<napi_value> instance_from_record(napi_env env, napi_value constructor, std::unique_ptr<NativeRecord> record,
                                          const RecordType& type);

// Finds the record behind `object`, which must have been made for `type`.
JsResult<NativeRecord*> unwrap_record(napi_env env, napi_value object, const RecordType& type);

template <typename Record>
JsResult<Record*> unwrap(napi_env env, napi_value object) {
  ZV_ASSIGN_OR_RETURN(NativeRecord * record, unwrap_record(env, object, Record::kType));
  return static_cast<Record*>(record);
}

struct MethodSpec {
  const char* name;
  napi_callback callback;
  bool is_static;
  // Methods outside the export table (whose enumerable members are fixed)
  // are not enumerable, as ordinary JavaScript class methods are, so that
  // every enumeration of a prototype stays what the export table says.
  bool enumerable = true;
};

// Defines the class and sets it on `exports`; failures are thrown into env.
void define_class(napi_env env, napi_value exports, const char* name, std::span<const MethodSpec> methods);

}  // namespace zv
