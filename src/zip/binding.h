#pragma once

#include <node_api.h>

namespace zv::zip {
// Defines ZipReader on `exports`; failures are thrown into env.
void register_class(napi_env env, napi_value exports);
// Test builds: turns decoding ahead on or off, process-wide (the extract
// layer's switch, declared in zip/extract/extract.h).
void set_decode_ahead_enabled(bool enabled);
}  // namespace zv::zip
