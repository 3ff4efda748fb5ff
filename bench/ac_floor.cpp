// The Node-API floor of the Aho–Corasick benchmark: a class whose isMatch
// crosses the boundary exactly as zarvik's AhoCorasick.isMatch does (read the
// argument and `this`, unwrap the record and check its type tag, UTF-8 copy
// into a stack buffer or a heap block sized from the UTF-16 length, return a
// boolean) but searches nothing. zarvik's per-call time divided by this one
// is what the binding adds over the cheapest possible call. A test-only
// addon; never shipped.
//   const { Floor } = require('ac_floor.node');
//   const f = Floor.withPatterns(patterns); f.isMatch(text) -> false
//   f.isMatchNoTag(text), f.isMatchNoLookup(text): the same with less of the
//   record lookup (diagnostics)
#include <node_api.h>

#include <array>
#include <cstring>
#include <memory>
#include <new>

namespace {

struct Record {
  size_t patterns = 0;
  napi_ref wrapper_ref = nullptr;
};

const napi_type_tag kTag = {0x6a1c5e0f3b2d4c71ull, 0x9e8d7c6b5a493827ull};
thread_local bool tls_in_factory = false;

// The binding's constants: a text that left this much of the stack buffer
// unused cannot have been cut short.
constexpr size_t kStackText = 4096;
constexpr size_t kLongestSequence = 4;
// As in the binding: the long-text block is kept per thread up to this size.
constexpr size_t kKeptTextBlock = size_t{192} << 20;
struct TextBlock {
  std::unique_ptr<char[]> data;
  size_t capacity = 0;
};
thread_local TextBlock t_text_block;

napi_value throw_error(napi_env env, const char* message) {
  napi_throw_error(env, nullptr, message);
  return nullptr;
}

void finalize(napi_env env, void* data, void*) {
  auto* record = static_cast<Record*>(data);
  napi_ref ref = record->wrapper_ref;
  delete record;
  if (ref != nullptr) napi_delete_reference(env, ref);
}

napi_value constructor(napi_env env, napi_callback_info) {
  if (tls_in_factory) return nullptr;
  return throw_error(env, "Class contains no `constructor`, can not new it!");
}

napi_value with_patterns(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argv[1] = {nullptr};
  napi_value self = nullptr;
  if (napi_get_cb_info(env, info, &argc, argv, &self, nullptr) != napi_ok) return throw_error(env, "cb_info");
  auto record = std::make_unique<Record>();
  uint32_t length = 0;
  if (napi_get_array_length(env, argv[0], &length) == napi_ok) record->patterns = length;
  napi_value instance = nullptr;
  tls_in_factory = true;
  napi_status status = napi_new_instance(env, self, 0, nullptr, &instance);
  tls_in_factory = false;
  if (status != napi_ok) return throw_error(env, "new_instance");
  Record* raw = record.get();
  if (napi_wrap(env, instance, raw, finalize, nullptr, &raw->wrapper_ref) != napi_ok) return throw_error(env, "wrap");
  record.release();
  if (napi_type_tag_object(env, instance, &kTag) != napi_ok) return throw_error(env, "tag");
  return instance;
}

napi_value boolean(napi_env env, bool value) {
  napi_value result = nullptr;
  if (napi_get_boolean(env, value, &result) != napi_ok) return throw_error(env, "boolean");
  return result;
}

// How much of the record lookup a call does: all of it (the binding's), the
// unwrap without the type-tag check, or none. The two lighter forms are
// diagnostics: they show what the lookup costs per call.
enum class Lookup { kFull, kNoTag, kNone };

template <Lookup kLookup>
napi_value is_match(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argv[1] = {nullptr};
  napi_value self = nullptr;
  if (napi_get_cb_info(env, info, &argc, argv, &self, nullptr) != napi_ok) return throw_error(env, "cb_info");
  if constexpr (kLookup != Lookup::kNone) {
    void* data = nullptr;
    if (napi_unwrap(env, self, &data) != napi_ok) return throw_error(env, "unwrap");
  }
  if constexpr (kLookup == Lookup::kFull) {
    bool matches = false;
    if (napi_check_object_type_tag(env, self, &kTag, &matches) != napi_ok || !matches) {
      return throw_error(env, "unwrap");
    }
  }
  std::array<char, kStackText> stack;
  size_t written = 0;
  if (napi_get_value_string_utf8(env, argv[0], stack.data(), stack.size(), &written) != napi_ok) {
    return throw_error(env, "not a string");
  }
  // Keep the copied bytes observable so the call cannot be folded away.
  volatile char sink = written ? stack[0] : 0;
  (void)sink;
  if (written + kLongestSequence < stack.size() - 1) return boolean(env, false);
  size_t utf16_length = 0;
  if (napi_get_value_string_utf16(env, argv[0], nullptr, 0, &utf16_length) != napi_ok) {
    return throw_error(env, "utf16 length");
  }
  size_t capacity = utf16_length * 3 + 1;
  std::unique_ptr<char[]> fresh;
  char* block = t_text_block.data.get();
  if (capacity > t_text_block.capacity) {
    t_text_block = TextBlock{};
    fresh.reset(new (std::nothrow) char[capacity]);
    if (fresh == nullptr) return throw_error(env, "allocation");
    block = fresh.get();
    if (capacity <= kKeptTextBlock) t_text_block = TextBlock{std::move(fresh), capacity};
  }
  if (napi_get_value_string_utf8(env, argv[0], block, capacity, &written) != napi_ok) {
    return throw_error(env, "utf8");
  }
  sink = written ? block[0] : 0;
  return boolean(env, false);
}

napi_value init(napi_env env, napi_value exports) {
  napi_property_descriptor statics[] = {
      {"withPatterns", nullptr, with_patterns, nullptr, nullptr, nullptr, napi_static, nullptr},
  };
  napi_value cls = nullptr;
  if (napi_define_class(env, "Floor", NAPI_AUTO_LENGTH, constructor, nullptr, 1, statics, &cls) != napi_ok) {
    return nullptr;
  }
  // A plain prototype function, as zarvik's classes define their methods.
  napi_value prototype = nullptr;
  napi_get_named_property(env, cls, "prototype", &prototype);
  const auto attributes = static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable);
  napi_property_descriptor methods[] = {
      {"isMatch", nullptr, is_match<Lookup::kFull>, nullptr, nullptr, nullptr, attributes, nullptr},
      {"isMatchNoTag", nullptr, is_match<Lookup::kNoTag>, nullptr, nullptr, nullptr, attributes, nullptr},
      {"isMatchNoLookup", nullptr, is_match<Lookup::kNone>, nullptr, nullptr, nullptr, attributes, nullptr},
  };
  napi_define_properties(env, prototype, 3, methods);
  napi_set_named_property(env, exports, "Floor", cls);
  return exports;
}

}  // namespace

NAPI_MODULE_INIT() { return init(env, exports); }
