#pragma once

#include <node_api.h>

namespace zv::aho_corasick {
// Defines AhoCorasick on `exports`; failures are thrown into env.
void register_class(napi_env env, napi_value exports);
}  // namespace zv::aho_corasick
