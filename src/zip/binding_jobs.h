// The jobs behind ZipReader's background forms, which zarvik/promises wraps
// in promises: an extraction, a listing or one entry's read, each run off the
// JavaScript thread and settled on it through its callback, callback(error)
// or callback(null, value). Each returns the call's id (for
// cancelInBackground) once the job is queued.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <node_api.h>

#include "zip/binding_shared.h"

namespace zv::zip {

// `stop_flag` is the control block JavaScript sets on abort (empty: stopped
// only by the environment going away). `on_entries` and `filter` (may be
// null) are references the job owns from here on; `turn` is the place in the
// destination's line, taken at the call.
JsResult<napi_value> start_extract_job(napi_env env, std::shared_ptr<EnvLifetime> lifetime, ArchiveSource source,
                                       std::string destination, BorrowedBuffer stop_flag, napi_ref on_entries,
                                       napi_ref filter, DestinationTurn turn, const ExtractionOptions& options,
                                       napi_value callback);
JsResult<napi_value> start_list_job(napi_env env, std::shared_ptr<EnvLifetime> lifetime, ArchiveSource source,
                                    LinkJudgement links, BorrowedBuffer stop_flag, napi_value callback);
JsResult<napi_value> start_read_job(napi_env env, std::shared_ptr<EnvLifetime> lifetime, ArchiveSource source,
                                    std::string name, std::optional<uint64_t> limit, BorrowedBuffer stop_flag,
                                    napi_value callback);

}  // namespace zv::zip
