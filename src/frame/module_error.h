// The module error: what every fallible operation of the frame returns, and
// how it reaches JavaScript (thrown from a method, or handed to a completion
// callback as an Error with `message` = reason and `code` = status name, and
// its details as further own properties). Each subsystem turns its own error
// values into one of these in a single function (the zip errors'
// module_error_from, the key faults', the matcher's build failure), so this
// file is the only place that makes JavaScript errors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <node_api.h>

#include "js_ref.h"
#include "result.h"
#include "status.h"

namespace zv {

// A property set on the Error beside `message` and `code`: `entry`, `errno`,
// `hint`, ... A text or a whole number (which JavaScript sees as a Number).
struct ErrorDetail {
  std::string name;
  std::variant<std::string, int64_t> value;
};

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
  // Details, set on the Error made in the order they were added, after
  // `cause` (a retained JavaScript Error is handed back as it is). One that
  // cannot be set (a setter on Error.prototype that throws, say) is left out:
  // the Error made is thrown all the same.
  const std::vector<ErrorDetail>& details() const { return details_; }
  void add_detail(std::string name, std::string value) {
    details_.push_back(ErrorDetail{std::move(name), std::move(value)});
  }
  void add_detail(std::string name, int64_t value) { details_.push_back(ErrorDetail{std::move(name), value}); }
  ModuleError&& with_detail(std::string name, std::string value) && {
    add_detail(std::move(name), std::move(value));
    return std::move(*this);
  }
  ModuleError&& with_detail(std::string name, int64_t value) && {
    add_detail(std::move(name), value);
    return std::move(*this);
  }
  // A sentence on what to do about the failure: the detail `hint`, left out
  // when empty.
  ModuleError&& with_hint(std::string hint) && {
    if (hint.empty()) return std::move(*this);
    return std::move(*this).with_detail("hint", std::move(hint));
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
  std::vector<ErrorDetail> details_;
  std::unique_ptr<ModuleError> cause_;
  JsRef retained_;
};

template <typename T>
using JsResult = Result<T, ModuleError>;

// Ends the process: used where the environment is unusable anyway.
[[noreturn]] void fatal(const char* location, const char* message);

}  // namespace zv
