// The process-wide worker pool: a fixed set of detached threads taking jobs
// from one shared first-in, first-out queue. It is built once by `init` and
// lives until the process ends; there is no shutdown.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "module_error.h"
#include "result.h"

namespace zv {

// One unit of work. run() is called once on a pool thread; the job is then
// destroyed there. A job that fails in an unforeseen way ends the process
// (run is noexcept); expected failures go to the job's completion callback.
class PoolJob {
 public:
  virtual ~PoolJob() = default;
  virtual void run() noexcept = 0;
  // Called on the same thread right after run() with the job's ownership: a
  // job may hand itself on (to be freed on the thread that made it) instead
  // of being destroyed here.
  virtual void finish(std::unique_ptr<PoolJob> self) noexcept { self.reset(); }

 private:
  friend class PoolJobQueue;
  PoolJob* queue_next_ = nullptr;
};

// The pool's queue of jobs, oldest first, linked through the jobs.
class PoolJobQueue {
 public:
  PoolJobQueue() = default;
  PoolJobQueue(const PoolJobQueue&) = delete;
  PoolJobQueue& operator=(const PoolJobQueue&) = delete;
  ~PoolJobQueue() {
    while (!empty()) pop().reset();
  }
  bool empty() const { return head_ == nullptr; }
  void push(std::unique_ptr<PoolJob> job) {
    PoolJob* item = job.release();
    item->queue_next_ = nullptr;
    if (tail_ == nullptr) {
      head_ = item;
    } else {
      tail_->queue_next_ = item;
    }
    tail_ = item;
  }
  // Not empty.
  std::unique_ptr<PoolJob> pop() {
    PoolJob* item = head_;
    head_ = item->queue_next_;
    if (head_ == nullptr) tail_ = nullptr;
    item->queue_next_ = nullptr;
    return std::unique_ptr<PoolJob>(item);
  }

 private:
  PoolJob* head_ = nullptr;
  PoolJob* tail_ = nullptr;
};

class WorkerPool {
 public:
  // Starts `threads` workers with 2 MiB stacks. If one cannot start, the ones
  // already started are told to exit and the OS error text is returned
  // ("Resource temporarily unavailable (os error 11)").
  static Result<std::unique_ptr<WorkerPool>, std::string> create(uint32_t threads);

  // Tells every worker to exit once idle; used when a newly built pool is
  // discarded. Workers hold their own share of the shared state.
  ~WorkerPool();

  // Never blocks longer than the push onto the queue.
  void submit(std::unique_ptr<PoolJob> job);

  // exit() only: workers finish the job they are running and take no more,
  // so that nothing runs while the process's libraries are torn down. Jobs
  // are bounded (one signature or verification), so this is too; jobs still
  // queued never run.
  void park_for_exit();

  uint32_t thread_count() const { return thread_count_; }
  uint64_t jobs_in_flight() const;

  struct Shared;  // queue state shared with the worker threads

 private:
  WorkerPool(std::shared_ptr<Shared> shared, uint32_t threads) : shared_(std::move(shared)), thread_count_(threads) {}
  std::shared_ptr<Shared> shared_;
  uint32_t thread_count_;
};

// The automatic thread count for init(0): ZARVIK_THREADS when it names a
// positive count, else the online processors (1 when unknown).
uint32_t automatic_thread_count();
inline constexpr uint32_t kMaxThreads = 0xFFFF;

// The set-once pool cell. Readers need no lock.
WorkerPool* installed_pool();
// Stores `pool` if the cell is empty; otherwise hands it back (to be discarded).
std::unique_ptr<WorkerPool> install_pool(std::unique_ptr<WorkerPool> pool);

// Queues a job on the installed pool, or fails "zarvik is not initialized"
// (the job is then destroyed on the calling thread).
JsResult<Unit> queue_job(std::unique_ptr<PoolJob> job);

// A hand-over a job may leave to its pool thread: waking a JavaScript thread
// costs several microseconds of system call, as much as a cheap job's whole
// work, so a thread that ran a short job and has more waiting in the queue
// puts the wake-up off until after its next jobs. It runs once the thread has
// held it for some 100 microseconds, has run a long job, or finds the queue
// empty; it never waits longer than that.
struct DeferredTask {
  void (*run)(void* context) noexcept;
  std::shared_ptr<void> context;
};
// On a pool thread, within a job: takes `task` when putting it off pays and
// returns true; otherwise returns false and the caller runs it now.
bool defer_after_job(DeferredTask& task);

}  // namespace zv
