#pragma once

#include <node_api.h>

#include "module_error.h"

namespace zv {
// The exported function `init(threads)`.
JsResult<napi_value> create_init_function(napi_env env);
}  // namespace zv
