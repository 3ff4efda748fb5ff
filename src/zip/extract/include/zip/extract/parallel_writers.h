// Files of an extraction created, written and closed on several threads,
// with exactly the result of the one writer doing them in table order.
//
// The extraction's loop offers every entry in table order. A file the plan
// allows (write_plan.h) goes to a writer thread, which creates it with
// O_CREAT|O_EXCL|O_NOFOLLOW inside its directory's handle, writes it from
// the entry's decoded bytes, checks and closes it. The directories on its
// way are made in the turn of the first entry under them, by whichever
// thread needs them first, each with mkdirat and only where nothing stands
// (a directory this extraction made before is reused by handle, checked by
// device and inode). Files go to the threads only inside directories this
// extraction made (the destination itself only when this extraction made
// it). Everything else is the one writer's, in its turn, once every entry
// before it is done.
//
// Entries are committed in table order on the extracting thread: its
// progress reported, its bytes counted against the limits, its mode
// recorded, as the one writer does them. The first entry that did not come
// out as it would have there (any failure on a thread, an object found at
// its name or on its way, a limit) stops the parallel work: every object
// made for it and for the entries after it is removed, by the handle of the
// directory it was made in and only while its name still holds that very
// object (device and inode), the threads having stopped first; then the
// one writer writes that entry, meeting the failure exactly as a
// sequential extraction does, and the entries after it are offered again
// (after a few such take-backs, the one writer writes all the rest). The
// disk is then what sequential extraction leaves, and so is the error.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zip/extract/decode_ahead.h"
#include "zip/extract/permission_list.h"
#include "zip/extract/size_budget.h"
#include "zip/extract/write_plan.h"

namespace zv::zip {

class ExtractionObserver;

// What committing an entry shares with the one writer: the same observer,
// limits and mode list.
struct WriterContext {
  OpenedArchive& archive;
  const std::vector<bool>& chosen;
  DecodeAhead& ahead;
  ExtractionObserver* observer;
  SizeBudget& budget;
  PermissionList& permissions;
  int base_fd;
  const std::string& base_path;
  // The destination as make_destination made it, if it did: files go to the
  // threads directly inside it only when its handle is that directory.
  std::optional<FileIdentity> made_destination;
  // The one writer: writes entry `index` in its turn, with its error as the
  // extraction reports it.
  std::function<ArchiveResult<Unit>(size_t)> write_sequentially;
};

// The destination's own mkdir, made before the one writer's mkdir -p (which
// then finds it there): the identity of the directory made, or none when it
// was not made here (it stood already, or its parents were missing).
std::optional<FileIdentity> make_destination(const std::string& path);

class ParallelWriters {
 public:
  ParallelWriters(WritePlan plan, WriterContext context);
  ParallelWriters(const ParallelWriters&) = delete;
  ParallelWriters& operator=(const ParallelWriters&) = delete;
  // Stops the threads' work on this extraction and takes back everything
  // not committed (after a stop or an error).
  ~ParallelWriters();

  // Entry `index`, chosen, offered in table order. True: it is taken (in
  // flight or done). False: the caller writes it now with the one writer;
  // every entry before it is committed (written again by the one writer if
  // it had to be).
  ArchiveResult<bool> offer(size_t index);
  // After the last entry: every entry in flight committed.
  ArchiveResult<Unit> finish();

  // The extraction worker threads running in the process now (they write
  // the files, and decode ahead too: worker_threads.h); since it started,
  // files the threads wrote that were committed, and entries that did not come out as
  // the one writer's would (so that everything from them on was taken back
  // and written again). For tests and benchmarks.
  static uint32_t writer_threads();
  static uint64_t files_committed();
  static uint64_t entries_taken_back();

  struct Job;
  struct DirectoryJob;
  struct Shared;
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zv::zip
