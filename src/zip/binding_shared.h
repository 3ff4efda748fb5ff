// What the background jobs (binding_jobs.cpp) and the entry streams
// (binding_stream.cpp) share with the ZipReader binding, so that their
// sources, openings, listings, limits and errors are those of the
// synchronous calls by construction.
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
#include "zip/extract/extract.h"

namespace zv::zip {

// A Buffer read in place, or a file path.
using ArchiveSource = std::variant<BorrowedBuffer, std::string>;

JsResult<ArchiveSource> archive_source_from(napi_env env, napi_value value);

inline constexpr const char* kOpenPrefix = "Failed to open zip archive: ";
inline constexpr const char* kExtractPrefix = "Failed to extract zip archive: ";

// A failure on its way to JavaScript: which step it belongs to, and the error.
struct Failure {
  const char* prefix;
  ArchiveError error;
};

// The error object for `failure`, with its details; null if none could be made.
napi_value make_error(napi_env env, const Failure& failure);

// `lifetime` is given when a Buffer source is read off the JavaScript thread:
// the opening then reads it in steps under it, and so does every later read
// of the Buffer (OpenedArchive::bytes_lifetime).
Result<OpenedArchive, Failure> open_source(const ArchiveSource& source,
                                           const std::shared_ptr<EnvLifetime>& lifetime = nullptr);

Result<Unit, Failure> extract_opened(OpenedArchive& archive, const std::string& destination,
                                     ExtractionObserver* observer, const ExtractionOptions& options);

// ListedEntry::kind as JavaScript sees it.
inline constexpr std::array<const char*, 3> kKindNames = {"file", "directory", "symlink"};

// The listing a filter sees judges links as the extraction will.
LinkJudgement link_judgement_of(const ExtractionOptions& options);

// The array listEntries returns for `listed`.
JsResult<napi_value> listing_to_js(napi_env env, const std::vector<ListedEntry>& listed);

// Opened as the promise forms open it: a Buffer in steps under `lifetime`.
ArchiveResult<OpenedArchive> open_archive_source(const ArchiveSource& source,
                                                 const std::shared_ptr<EnvLifetime>& lifetime);

// Which call's wording a failure takes: opening, or reading an entry.
enum class FailureStage { kOpening, kReading };

// The error object readEntry would throw for `error`; null if none could be made.
napi_value archive_failure_to_js(napi_env env, FailureStage stage, const ArchiveError& error);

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
