// Extraction, the extract layer's one public header: every entry of an
// opened archive written under a destination directory, what an entry
// would be refused for judged from the archive alone (entry_refusal.h), the
// listing (listing.h), one entry read into memory (read_entry.h), memory
// outside extractions counted in their budget (budget_charge.h), the
// process-wide line of extractions by destination (destination_line.h), and
// whether files are written on several threads (write_plan.h:
// set_parallel_writers_mode).
#pragma once

#include <string_view>

#include "zip/decode/decode.h"
#include "zip/extract/background_calls.h"
#include "zip/extract/budget_charge.h"
#include "zip/extract/destination_line.h"
#include "zip/extract/entry_refusal.h"
#include "zip/extract/extraction_options.h"
#include "zip/extract/extraction_settings.h"
#include "zip/extract/listing.h"
#include "zip/extract/read_entry.h"
#include "zip/extract/write_plan.h"

namespace zv::zip {

// Told what an extraction does as it goes; may stop it between chunks.
class ExtractionObserver {
 public:
  virtual ~ExtractionObserver() = default;
  // Checked before every entry and every chunk of file data.
  virtual bool stop_requested() = 0;
  // An entry is about to be written as `record.kind` says.
  virtual void entry_started(const EntryRecord& record) = 0;
  // An entry the options say to leave out (a link under SymlinkPolicy::Skip)
  // was passed by, nothing written for it.
  virtual void entry_skipped(const EntryRecord& /*record*/) {}
  // A file entry's data was written whole: `bytes` of it.
  virtual void file_written(uint64_t /*bytes*/) {}
};

// Writes every entry under destination_path (bytes, UTF-8), within what
// `options` allows. With an observer (a background call) the writer may wait
// for the process's memory budget; without one (a synchronous call) it never
// waits for it.
ArchiveResult<Unit> extractAll(OpenedArchive& archive, std::string_view destination_path,
                               ExtractionObserver* observer = nullptr, const ExtractionOptions& options = {});

// Decoding small files on worker threads ahead of the writer is on unless
// turned off here (process-wide); either way the results are the same.
void set_decode_ahead_enabled(bool enabled);

// The process's extraction worker threads (decoding ahead and writing
// files alike), and the bytes charged to its memory budget now (decoded
// buffers and decoder states).
uint32_t decode_ahead_workers();
uint64_t extraction_bytes_charged();
// Files the writer threads wrote and the extractions kept, since the
// process started (for tests and benchmarks).
uint64_t files_written_by_threads();
// Entries decoded ahead and taken by their writers, since the process
// started (for tests and benchmarks).
uint64_t entries_decoded_ahead();

}  // namespace zv::zip
