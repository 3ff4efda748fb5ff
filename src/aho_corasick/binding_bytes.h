// What the matcher's classes read and hand back: bytes in place, and the
// matches packed for lib/aho-corasick.js.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <node_api.h>

#include "module_error.h"

namespace zv::aho_corasick {

// A Buffer or another Uint8Array, read in place. Nothing is copied and no
// reference is taken: the bytes are only read during the call.
struct ByteView {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// `*is_bytes` tells whether `value` is a Uint8Array (a Buffer is one); any
// other value gives an empty view.
JsResult<ByteView> bytes_from(napi_env env, napi_value value, bool* is_bytes);
// The bytes of a Buffer or Uint8Array argument; any other value is an error.
JsResult<ByteView> required_bytes(napi_env env, napi_value value);

// Matches leave as one Float64Array of (pattern, start, end) triples, which
// lib/aho-corasick.js turns into objects as they are asked for: an object
// made here costs a Node-API call per field, far more than finding it.
class PackedMatches {
 public:
  void push(uint32_t pattern, uint64_t start, uint64_t end) {
    values_.push_back(static_cast<double>(pattern));
    values_.push_back(static_cast<double>(start));
    values_.push_back(static_cast<double>(end));
  }
  JsResult<napi_value> to_js(napi_env env) const;

 private:
  std::vector<double> values_;
};

}  // namespace zv::aho_corasick
