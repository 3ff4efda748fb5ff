#pragma once

#include <node_api.h>

#include <string_view>

namespace zv::zip {
// Defines ZipReader on `exports`; failures are thrown into env.
void register_class(napi_env env, napi_value exports);
// Test builds: turns decoding ahead on or off, process-wide (the extract
// layer's switch, declared in zip/extract/extract.h).
void set_decode_ahead_enabled(bool enabled);
// Test builds: files on writer threads "off", "auto" (the default) or
// "always" (small archives too), process-wide; anything else is "auto".
void set_parallel_writers_by_name(std::string_view mode);
// Test builds: files the writer threads wrote, since the process started.
double files_written_by_threads_count();
// Test builds: entries decoded ahead and taken by their writers, since the
// process started.
double entries_decoded_ahead_count();
}  // namespace zv::zip
