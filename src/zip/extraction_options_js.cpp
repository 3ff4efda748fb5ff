// Reading { maxEntries, maxEntryBytes, maxTotalBytes, exactSizes, symlinks,
// stripComponents, filter }.
#include "zip/extraction_options_js.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "convert.h"

namespace zv::zip {
namespace {

constexpr double kMaxSafeInteger = 9007199254740991.0;

JsResult<ExtractionOptions> type_error(napi_env env, const char* code, const std::string& message) {
  napi_throw_type_error(env, code, message.c_str());
  return fail(ModuleError::pending_exception());
}

JsResult<bool> is_plain_object(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  napi_status status = napi_typeof(env, value, &type);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to get the type of options"));
  if (type != napi_object) return false;
  bool is_array = false;
  status = napi_is_array(env, value, &is_array);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to get the type of options"));
  if (is_array) return false;
  napi_value prototype = nullptr;
  napi_value global = nullptr;
  napi_value object_class = nullptr;
  napi_value object_prototype = nullptr;
  if (napi_get_prototype(env, value, &prototype) != napi_ok || napi_get_global(env, &global) != napi_ok ||
      napi_get_named_property(env, global, "Object", &object_class) != napi_ok ||
      napi_get_named_property(env, object_class, "prototype", &object_prototype) != napi_ok) {
    return fail(ModuleError(napi_generic_failure, "Failed to get the prototype of options"));
  }
  napi_valuetype prototype_type = napi_undefined;
  if (napi_typeof(env, prototype, &prototype_type) == napi_ok && prototype_type == napi_null) return true;
  bool same = false;
  if (napi_strict_equals(env, prototype, object_prototype, &same) != napi_ok) {
    return fail(ModuleError(napi_generic_failure, "Failed to get the prototype of options"));
  }
  return same;
}

// The key's value, or nullopt when it is undefined (absent).
JsResult<std::optional<napi_value>> property(napi_env env, napi_value object, const char* key) {
  napi_value value = nullptr;
  napi_status status = napi_get_named_property(env, object, key, &value);
  if (status != napi_ok) return fail(ModuleError(status, std::string("Failed to get property `") + key + "`"));
  napi_valuetype type = napi_undefined;
  status = napi_typeof(env, value, &type);
  if (status != napi_ok) return fail(ModuleError(status, std::string("Failed to get property `") + key + "`"));
  if (type == napi_undefined) return std::optional<napi_value>{};
  return std::optional<napi_value>(value);
}

// A count of entries or bytes: a non-negative integer that a double holds exactly.
JsResult<bool> read_count(napi_env env, napi_value object, const char* key, std::optional<uint64_t>& out) {
  ZV_ASSIGN_OR_RETURN(std::optional<napi_value> value, property(env, object, key));
  if (!value) return true;
  double number = 0;
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, *value, &type) != napi_ok || type != napi_number ||
      napi_get_value_double(env, *value, &number) != napi_ok || !(number >= 0) || number > kMaxSafeInteger ||
      number != static_cast<double>(static_cast<uint64_t>(number))) {
    return false;
  }
  out = static_cast<uint64_t>(number);
  return true;
}

struct CountKey {
  const char* name;
  std::optional<uint64_t> ExtractionOptions::*field;
};

constexpr std::array<CountKey, 3> kCountKeys = {{
    {"maxEntries", &ExtractionOptions::max_entries},
    {"maxEntryBytes", &ExtractionOptions::max_entry_bytes},
    {"maxTotalBytes", &ExtractionOptions::max_total_bytes},
}};

struct PolicyName {
  std::string_view name;
  SymlinkPolicy policy;
};

constexpr std::array<PolicyName, 4> kPolicyNames = {{
    {"create", SymlinkPolicy::Create},
    {"inside", SymlinkPolicy::Inside},
    {"skip", SymlinkPolicy::Skip},
    {"refuse", SymlinkPolicy::Refuse},
}};

}  // namespace

JsResult<ExtractionOptions> extraction_options_from(napi_env env, napi_value value) {
  ExtractionOptions options;
  ZV_ASSIGN_OR_RETURN(const bool plain, is_plain_object(env, value));
  if (!plain) return options;
  for (const CountKey& key : kCountKeys) {
    ZV_ASSIGN_OR_RETURN(const bool valid, read_count(env, value, key.name, options.*key.field));
    if (!valid) {
      return type_error(env, "NumberExpected", std::string("options.") + key.name + " must be a non-negative integer");
    }
  }
  ZV_ASSIGN_OR_RETURN(std::optional<napi_value> exact, property(env, value, "exactSizes"));
  if (exact && napi_get_value_bool(env, *exact, &options.exact_sizes) != napi_ok) {
    return type_error(env, "BooleanExpected", "options.exactSizes must be a boolean");
  }
  ZV_ASSIGN_OR_RETURN(std::optional<napi_value> symlinks, property(env, value, "symlinks"));
  if (symlinks) {
    const char* const kSymlinksText = "options.symlinks must be 'create', 'inside', 'skip' or 'refuse'";
    napi_valuetype type = napi_undefined;
    if (napi_typeof(env, *symlinks, &type) != napi_ok || type != napi_string) {
      return type_error(env, "StringExpected", kSymlinksText);
    }
    ZV_ASSIGN_OR_RETURN(std::string name, text_from(env, *symlinks));
    bool known = false;
    for (const PolicyName& entry : kPolicyNames) {
      if (entry.name == name) {
        options.symlinks = entry.policy;
        known = true;
      }
    }
    if (!known) return type_error(env, "StringExpected", kSymlinksText);
  }
  std::optional<uint64_t> strip;
  ZV_ASSIGN_OR_RETURN(const bool strip_valid, read_count(env, value, "stripComponents", strip));
  if (!strip_valid) {
    return type_error(env, "NumberExpected", "options.stripComponents must be a non-negative integer");
  }
  options.strip_components = strip.value_or(0);
  return options;
}

JsResult<napi_value> extraction_filter_from(napi_env env, napi_value value) {
  ZV_ASSIGN_OR_RETURN(const bool plain, is_plain_object(env, value));
  if (!plain) return static_cast<napi_value>(nullptr);
  ZV_ASSIGN_OR_RETURN(std::optional<napi_value> filter, property(env, value, "filter"));
  if (!filter) return static_cast<napi_value>(nullptr);
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, *filter, &type) != napi_ok || type != napi_function) {
    napi_throw_type_error(env, "FunctionExpected", "options.filter must be a function");
    return fail(ModuleError::pending_exception());
  }
  return *filter;
}

}  // namespace zv::zip
