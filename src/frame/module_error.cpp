#include "module_error.h"

#include <cstdio>
#include <utility>
#include <variant>

namespace zv {
namespace {

napi_value detail_value(napi_env env, const ErrorDetail& detail) {
  napi_value value = nullptr;
  napi_status status = napi_ok;
  if (const auto* text = std::get_if<std::string>(&detail.value)) {
    status = napi_create_string_utf8(env, text->data(), text->size(), &value);
  } else {
    status = napi_create_int64(env, std::get<int64_t>(detail.value), &value);
  }
  return status == napi_ok ? value : nullptr;
}

// Sets one property of an Error being made; a set that fails leaves the
// property out. JavaScript code may have made it fail (a throwing setter or a
// proxy on Error.prototype): what it threw is dropped, so that the Error
// itself is still what the caller gets. An exception pending before the set
// is not touched (the set then does nothing and reports so).
void set_detail_property(napi_env env, napi_value error, const char* name, napi_value value) {
  bool pending_before = false;
  if (napi_is_exception_pending(env, &pending_before) != napi_ok || pending_before) return;
  if (napi_set_named_property(env, error, name, value) == napi_ok) return;
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value ignored = nullptr;
    napi_get_and_clear_last_exception(env, &ignored);
  }
}

}  // namespace

ModuleError::ModuleError(std::string reason) : ModuleError(napi_generic_failure, std::move(reason)) {}

ModuleError::ModuleError(int32_t status, std::string reason)
    : status_(normalize_status(status)), reason_(std::move(reason)) {}

ModuleError ModuleError::from_exception(napi_env env, napi_value exception) {
  napi_ref ref = nullptr;
  napi_status status = napi_create_reference(env, exception, 1, &ref);
  if (status != napi_ok) return ModuleError(status, "Create Error reference failed");
  std::string reason;
  napi_value as_string = nullptr;
  if (napi_coerce_to_string(env, exception, &as_string) == napi_ok) {
    size_t len = 0;
    if (napi_get_value_string_utf8(env, as_string, nullptr, 0, &len) == napi_ok) {
      reason.resize(len + 1);
      size_t written = 0;
      if (napi_get_value_string_utf8(env, as_string, reason.data(), len + 1, &written) == napi_ok) {
        reason.resize(written);
      } else {
        reason.clear();
      }
    }
  } else {
    // Coercion may itself have thrown (a Symbol, an object whose toString
    // throws); the reason is then empty and that secondary exception must not
    // replace the one being wrapped.
    napi_value ignored;
    napi_get_and_clear_last_exception(env, &ignored);
  }
  ModuleError error(napi_generic_failure, std::move(reason));
  error.retained_ = JsRef(env, ref);
  return error;
}

ModuleError ModuleError::pending_exception() { return ModuleError(napi_pending_exception, std::string()); }

ModuleError::ModuleError(ModuleError&& other) noexcept
    : status_(other.status_),
      reason_(std::move(other.reason_)),
      details_(std::move(other.details_)),
      cause_(std::move(other.cause_)),
      retained_(std::move(other.retained_)) {}

ModuleError& ModuleError::operator=(ModuleError&& other) noexcept {
  if (this != &other) {
    drop_retained();
    status_ = other.status_;
    reason_ = std::move(other.reason_);
    details_ = std::move(other.details_);
    cause_ = std::move(other.cause_);
    retained_ = std::move(other.retained_);
  }
  return *this;
}

ModuleError::~ModuleError() { drop_retained(); }

void ModuleError::drop_retained() noexcept {
  if (!retained_) return;
  // Unref first, so that a failure can be reported before the delete.
  napi_env env = retained_.env();
  napi_ref ref = retained_.release();
  uint32_t count = 0;
  napi_status status = napi_reference_unref(env, ref, &count);
  if (status != napi_ok) {
    static_cast<void>(std::fprintf(stderr, "unref error reference failed: %s\n",
                                   std::string(status_name(normalize_status(status))).c_str()));
    return;
  }
  if (count == 0) {
    status = napi_delete_reference(env, ref);
    if (status != napi_ok) {
      static_cast<void>(std::fprintf(stderr, "delete error reference failed: %s\n",
                                     std::string(status_name(normalize_status(status))).c_str()));
    }
  }
}

void ModuleError::set_cause(ModuleError cause) { cause_ = std::make_unique<ModuleError>(std::move(cause)); }

std::string ModuleError::display() const {
  std::string out(status_name(status_));
  if (!reason_.empty()) {
    out += ", ";
    out += reason_;
  }
  return out;
}

napi_value ModuleError::to_js(napi_env env) && {
  if (retained_) {
    napi_value value = nullptr;
    if (napi_get_reference_value(env, retained_.get(), &value) != napi_ok) value = nullptr;
    drop_retained();
    bool is_error = false;
    if (value != nullptr && napi_is_error(env, value, &is_error) == napi_ok && is_error) return value;
  }
  napi_value code = nullptr;
  napi_value message = nullptr;
  std::string_view name = status_name(status_);
  napi_create_string_utf8(env, name.data(), name.size(), &code);
  napi_create_string_utf8(env, reason_.data(), reason_.size(), &message);
  napi_value error = nullptr;
  napi_create_error(env, code, message, &error);
  if (error == nullptr) return error;
  if (cause_ != nullptr) {
    napi_value cause = std::move(*cause_).to_js(env);
    cause_.reset();
    set_detail_property(env, error, "cause", cause);
  }
  for (const ErrorDetail& detail : details_) {
    napi_value value = detail_value(env, detail);
    if (value != nullptr) set_detail_property(env, error, detail.name.c_str(), value);
  }
  return error;
}

void ModuleError::throw_in(napi_env env) && {
  if (status_ == napi_pending_exception) return;
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) != napi_ok)
    fatal("ModuleError::throw_in", "napi_is_exception_pending failed");
  if (pending) {
    napi_value exception = nullptr;
    if (napi_get_and_clear_last_exception(env, &exception) != napi_ok) {
      fatal("ModuleError::throw_in", "napi_get_and_clear_last_exception failed");
    }
    napi_throw(env, exception);
    return;
  }
  napi_value error = std::move(*this).to_js(env);
  napi_throw(env, error);
}

void fatal(const char* location, const char* message) {
  napi_fatal_error(location, NAPI_AUTO_LENGTH, message, NAPI_AUTO_LENGTH);
}

}  // namespace zv
