// Whether a JavaScript environment's memory may still be read, for work that
// reads a caller's Buffers in place off the JavaScript thread (signature jobs
// on the pool, the zip promise forms and their decode-ahead threads). No
// Node-API here: the cores take it as it is.
#pragma once

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace zv {

// When an environment is torn down (a worker thread terminated, the process
// exiting) its Buffers' bytes are freed with it, references or not. So such
// reads happen only inside a LifetimeRead, and the environment's cleanup hook
// first clears `alive`, then takes the lock exclusively: teardown waits for
// the reads in progress, and every later one sees `alive` cleared and skips
// its work (its outcome would be dropped anyway). Clearing `alive` before
// taking the lock keeps readers that come back for the lock at once (one per
// 8 KiB step, from many threads) from holding teardown off: they find
// nothing to do and go.
struct EnvLifetime {
  std::shared_mutex lock;
  std::atomic<bool> alive{true};
};

// One read step of an environment's memory: holds the shared lock while it
// exists. Keep it to one step (a chunk, a decoder call), never a whole call:
// teardown waits for it. A null lifetime stands for memory that outlives the
// call by itself (a synchronous call on the JavaScript thread): no lock, and
// always alive.
class LifetimeRead {
 public:
  explicit LifetimeRead(EnvLifetime* lifetime) : lifetime_(lifetime) {
    if (lifetime == nullptr) return;
    lock_ = std::shared_lock(lifetime->lock);
    alive_ = lifetime->alive.load(std::memory_order_acquire);
  }
  LifetimeRead(const LifetimeRead&) = delete;
  LifetimeRead& operator=(const LifetimeRead&) = delete;

  // True while the memory may be read, for as long as this object exists.
  bool alive() const { return alive_; }

  // Ends this step and starts the next, for a long read cut into steps:
  // teardown waiting in between gets its turn. What alive() says then.
  bool renew() {
    if (lifetime_ == nullptr || !alive_) return alive_;
    lock_.unlock();
    lock_.lock();
    alive_ = lifetime_->alive.load(std::memory_order_acquire);
    return alive_;
  }

 private:
  EnvLifetime* lifetime_;
  std::shared_lock<std::shared_mutex> lock_;
  bool alive_ = true;
};

}  // namespace zv
