// What the background jobs (binding_jobs.cpp) and the entry streams
// (binding_stream.cpp) share with the ZipReader binding, so that their
// sources, openings, listings, limits and errors are those of the
// synchronous calls by construction (the errors through archive_error_js.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <node_api.h>

#include "background_job.h"
#include "convert.h"
#include "env_lifetime.h"
#include "module_error.h"
#include "zip/archive_error_js.h"
#include "zip/extract/extract.h"

namespace zv::zip {

// A Buffer read in place, or a file path.
using ArchiveSource = std::variant<BorrowedBuffer, std::string>;

JsResult<ArchiveSource> archive_source_from(napi_env env, napi_value value);

// `lifetime` is given when a Buffer source is read off the JavaScript thread:
// the opening then reads it in steps under it, and so does every later read
// of the Buffer (OpenedArchive::bytes_lifetime).
Result<OpenedArchive, ArchiveFailure> open_source(const ArchiveSource& source,
                                                  const std::shared_ptr<EnvLifetime>& lifetime = nullptr);

Result<Unit, ArchiveFailure> extract_opened(OpenedArchive& archive, const std::string& destination,
                                            ExtractionObserver* observer, const ExtractionOptions& options);

// The listing a filter sees judges links as the extraction will.
LinkJudgement link_judgement_of(const ExtractionOptions& options);

// The array listEntries returns for `listed`.
JsResult<napi_value> listing_to_js(napi_env env, const std::vector<ListedEntry>& listed);

// Opened as the promise forms open it: a Buffer in steps under `lifetime`.
ArchiveResult<OpenedArchive> open_archive_source(const ArchiveSource& source,
                                                 const std::shared_ptr<EnvLifetime>& lifetime);

// The array listEntries returns for `archive`.
JsResult<napi_value> archive_listing_to_js(napi_env env, OpenedArchive& archive);

// readEntry's `options` (its `maxSize`), with its messages.
JsResult<std::optional<uint64_t>> entry_size_limit_from(napi_env env, napi_value options);

// The process's background-call threads (background_calls.h), bounded by
// the extraction settings: where the promise forms and the entry streams
// run their steps.
JobExecutor& extraction_executor();

// Adds the entry-stream statics to the ZipReader constructor (binding_stream.cpp).
void define_stream_statics(napi_env env, napi_value constructor);

}  // namespace zv::zip
