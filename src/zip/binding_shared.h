// What the entry streams (binding_stream.cpp) share with the ZipReader
// binding, so that their sources, openings, listings and limits are those of
// listEntries and readEntry by construction (and their errors, through
// archive_error_js.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <node_api.h>

#include "convert.h"
#include "env_lifetime.h"
#include "module_error.h"
#include "zip/archive_error_js.h"
#include "zip/decode/decode.h"

namespace zv::zip {

// A Buffer read in place, or a file path.
using ArchiveSource = std::variant<BorrowedBuffer, std::string>;

JsResult<ArchiveSource> archive_source_from(napi_env env, napi_value value);

// Opened as the promise forms open it: a Buffer in steps under `lifetime`.
ArchiveResult<OpenedArchive> open_archive_source(const ArchiveSource& source,
                                                 const std::shared_ptr<EnvLifetime>& lifetime);

// The array listEntries returns for `archive`.
JsResult<napi_value> archive_listing_to_js(napi_env env, OpenedArchive& archive);

// readEntry's `options` (its `maxSize`), with its messages.
JsResult<std::optional<uint64_t>> entry_size_limit_from(napi_env env, napi_value options);
// readEntry's failure for an entry over `limit` bytes (without the entry's name).
ArchiveError entry_over_limit(uint64_t limit);

// Adds the entry-stream statics to the ZipReader constructor (binding_stream.cpp).
void define_stream_statics(napi_env env, napi_value constructor);

}  // namespace zv::zip
