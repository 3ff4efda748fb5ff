// The options object of the extraction forms, read into ExtractionOptions.
#pragma once

#include <node_api.h>

#include "module_error.h"
#include "zip/extract/extract.h"

namespace zv::zip {

// `value` is the argument after the archive. Only a plain object (its
// prototype Object.prototype or null) is options; anything else in that
// place is ignored, as extra arguments are. A key of the wrong type or value
// is thrown as a TypeError (code NumberExpected, BooleanExpected or
// StringExpected) naming the key.
JsResult<ExtractionOptions> extraction_options_from(napi_env env, napi_value value);

// The options' `filter`, or nullptr when there is none; anything but a
// function there is a TypeError (code FunctionExpected). Read from the same
// plain objects only.
JsResult<napi_value> extraction_filter_from(napi_env env, napi_value value);

}  // namespace zv::zip
