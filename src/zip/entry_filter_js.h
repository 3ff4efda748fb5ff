// The caller's `filter` run over an archive's listing, on the JavaScript
// thread, before anything is written: the selection it makes is handed to
// the extraction whole, so no call crosses threads per entry.
#pragma once

#include <node_api.h>

#include <vector>

#include "module_error.h"

namespace zv::zip {

// `filter(entry)` for each element of `listing` (an Array of listing
// objects, in table order), `this` undefined. An entry is selected when the
// result is truthy, as Array.prototype.filter takes it; a thenable is a
// TypeError (code BooleanExpected), since a promise would select every entry
// before it settled. A filter that throws leaves that very exception pending.
JsResult<std::vector<bool>> select_entries(napi_env env, napi_value filter, napi_value listing);

}  // namespace zv::zip
