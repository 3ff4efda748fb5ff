// The one place where JavaScript calls enter the module: read a fixed number
// of argument slots, run the method, and either return its value or throw its
// module error. Methods are plain functions returning JsResult<napi_value>, so
// no C++ exception and no half-built value ever crosses into the engine.
#pragma once

#include <array>
#include <cstddef>

#include <node_api.h>

#include "module_error.h"

namespace zv {

template <size_t N>
struct CallArgs {
  napi_value this_arg = nullptr;
  std::array<napi_value, N == 0 ? 1 : N> argv{};
  napi_value operator[](size_t index) const { return argv[index]; }
};

template <size_t N>
using Method = JsResult<napi_value> (*)(napi_env env, const CallArgs<N>& args);

template <size_t N, Method<N> Fn>
napi_value trampoline(napi_env env, napi_callback_info info) noexcept {
  CallArgs<N> args;
  size_t argc = N;
  // Missing arguments read as undefined (the host fills the slots); extra
  // arguments are ignored.
  napi_status status = napi_get_cb_info(env, info, &argc, N == 0 ? nullptr : args.argv.data(), &args.this_arg, nullptr);
  if (status != napi_ok) {
    ModuleError(status, "Failed to initialize napi function call.").throw_in(env);
    return nullptr;
  }
  JsResult<napi_value> result = Fn(env, args);
  if (!result.ok()) {
    std::move(result).error().throw_in(env);
    return nullptr;
  }
  return result.value();
}

}  // namespace zv
