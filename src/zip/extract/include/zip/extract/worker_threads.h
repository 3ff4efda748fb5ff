// The process's extraction worker threads: one set, at most
// extraction_settings().threads in the whole process, serving both kinds of
// work the extractions hand off: the parallel writers' jobs (files created,
// written and closed, parallel_writers.h) and decoding ahead
// (decode_ahead.h). The background calls (background_calls.h) are not
// among them: those are the callers' side, as the JavaScript thread is for
// a synchronous call.
//
// Threads are started on first use (decode-ahead asks for all of them at
// once, a hand-over of writer jobs for one more when none is idle) and
// kept; when the setting is lowered, threads over it leave once they next
// look for work. Each thread loops over the sources in the order of
// WorkSourceKind, asking each to run one piece of its work if it has any
// (never waiting for any); after each piece it starts again from the
// first, so writer jobs, which an extracting thread waits for in table
// order, always go before more decoding ahead.
//
// Waking. Every change that may give a source work is followed by
// work_appeared(), which bumps an epoch counter. A thread reads the epoch
// before it asks the sources; finding no work it spins briefly (yielding)
// while the epoch stays, then sleeps on the pool's condition variable only
// if the epoch is still what it read. work_appeared() claims a spinning
// thread if there is one (it will look again; the next signal does not
// count on it too), and only otherwise takes the pool's mutex and wakes a
// sleeping one, if any: a producer handing batches over in quick
// succession mostly finds a thread awake and pays no system call. Both sides publish then look ("I sleep" then the
// epoch; the epoch then "who sleeps, who spins") with a sequentially
// consistent fence between, so at least one of them sees the other: either
// the thread sees the new epoch and looks again, or the signal sees the
// sleeper and wakes it. One wake-up wakes one thread; a source that hands a
// thread one piece of several passes the signal on (work_appeared() again)
// before it runs it, so the others are woken one by one by the pool's own
// threads rather than all at once by the producer. The pool's mutex is
// never held while a source's is taken: sources call work_appeared() with
// their own held.
//
// Why nothing waits for ever. A piece of work never waits for anything but
// a mutex held for a moment: a writer job creates, writes and closes one
// file (decoding it itself when it was not decoded ahead); a decode-ahead
// piece decodes one entry or frees buffers, and never waits for memory, for
// a writer or for a worker (decode_ahead.h). So every piece started
// finishes, and a thread that finishes one asks the sources again, writer
// jobs first. An extracting thread waits only for its own queued writer
// jobs (they run once a thread is free: at least one thread stays, since
// the setting is at least 1) or for an entry a thread is already decoding
// (which finishes). When not one thread could be started, writer jobs run
// on the extracting thread that hands them over (ParallelWriters), and
// decode-ahead leaves every entry to its writer, as when no worker takes it.
#pragma once

#include <cstdint>

namespace zv::zip {

// In the order the threads ask them.
enum class WorkSourceKind : uint8_t {
  kWriterJobs,
  kDecodeAhead,
};
inline constexpr int kWorkSourceKinds = 2;

class WorkSource {
 public:
  virtual ~WorkSource() = default;
  // Runs one piece of this source's work if it has any, without waiting
  // for any: true when it ran one. On an extraction worker thread, with no
  // lock of the pool's held.
  virtual bool run_one() = 0;
};

// Makes `source` one of the pool's, asked in its kind's turn; it must live
// as long as the process (the threads are detached). Once per kind.
void register_work_source(WorkSourceKind kind, WorkSource& source);

// After a change that may have given a source work: a thread looks again.
// From any thread, with or without a source's own lock held.
void work_appeared();

// Starts threads up to the setting, each the next, so the caller pays for
// one. False when none runs (none could be
// started).
bool start_extraction_workers();
// Starts one more thread when none is idle and the setting allows one.
// False when none runs.
bool start_extraction_worker_if_none_idle();

// Extraction worker threads running in the process now.
uint32_t extraction_worker_threads();

}  // namespace zv::zip
