#pragma once

#include <node_api.h>

#include <string_view>

namespace zv::zip {
// Defines ZipReader on `exports`; failures are thrown into env.
void register_class(napi_env env, napi_value exports);
// Test builds: turns decoding ahead on or off, process-wide.
void set_decode_ahead_enabled(bool enabled);
// Test builds: files on writer threads "off", "auto" (the default) or
// "always" (small archives too), process-wide; anything else is "auto".
void set_parallel_writers_mode(std::string_view mode);
// Test builds: files the writer threads wrote, since the process started.
double files_written_by_threads();
}  // namespace zv::zip
