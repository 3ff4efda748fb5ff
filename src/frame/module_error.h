// The module error: what every fallible operation of the frame returns, and
// how it reaches JavaScript (thrown from a method, or handed to a completion
// callback as an Error with `message` = reason and `code` = status name).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <node_api.h>

#include "js_ref.h"
#include "result.h"
#include "status.h"

namespace zv {

class ModuleError {
 public:
  // The module's own failures default to "GenericFailure".
  explicit ModuleError(std::string reason);
  ModuleError(int32_t status, std::string reason);
  ModuleError(napi_status status, std::string reason) : ModuleError(static_cast<int32_t>(status), std::move(reason)) {}

  // Wraps a value that JavaScript code threw while the module called it; the
  // value itself is what JavaScript will see again. JavaScript thread only.
  static ModuleError from_exception(napi_env env, napi_value exception);
  // Marks "a JavaScript exception is already pending": throwing it is a no-op.
  static ModuleError pending_exception();

  ModuleError(ModuleError&& other) noexcept;
  ModuleError& operator=(ModuleError&& other) noexcept;
  ModuleError(const ModuleError&) = delete;
  ModuleError& operator=(const ModuleError&) = delete;
  ~ModuleError();

  int32_t status() const { return status_; }
  const std::string& reason() const { return reason_; }
  const ModuleError* cause() const { return cause_.get(); }
  void set_cause(ModuleError cause);
  // A sentence on what to do about the failure, set on the Error as `hint`
  // beside its message and code.
  const std::string& hint() const { return hint_; }
  ModuleError&& with_hint(std::string hint) && {
    hint_ = std::move(hint);
    return std::move(*this);
  }
  // True when the error carries a value that JavaScript code threw.
  bool wraps_exception() const { return static_cast<bool>(retained_); }

  // "StatusName, reason", or the status name alone for an empty reason.
  std::string display() const;

  // Consumes the error. JavaScript thread only.
  napi_value to_js(napi_env env) &&;
  // Consumes the error; an exception already pending always wins.
  void throw_in(napi_env env) &&;

 private:
  void drop_retained() noexcept;

  int32_t status_;
  std::string reason_;
  std::string hint_;
  std::unique_ptr<ModuleError> cause_;
  JsRef retained_;
};

template <typename T>
using JsResult = Result<T, ModuleError>;

// Ends the process: used where the environment is unusable anyway.
[[noreturn]] void fatal(const char* location, const char* message);

}  // namespace zv
