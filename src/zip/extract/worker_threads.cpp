// The extraction worker threads: one set for writer jobs and decoding
// ahead, woken without a system call whenever one is awake (worker_threads.h).
#include "zip/extract/worker_threads.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "zip/extract/extraction_settings.h"

namespace zv::zip {
namespace {

// How long a thread that found no work keeps looking before it sleeps.
// Parallel writers hand a batch of files over every few tens of
// microseconds; a thread still looking takes the next without the producer
// paying a futex wake. Measured when this was written, 8,600 small files
// on 15 threads, medians of 7 rounds: 0.36-0.39x bsdtar's time with no
// spin, 0.35x with 50 us, the same with 100 us (0.41x with the two sets of
// threads before).
constexpr std::chrono::microseconds kSpinBeforeSleep{50};

struct Pool {
  std::mutex mutex;
  std::condition_variable wake;
  std::array<std::atomic<WorkSource*>, kWorkSourceKinds> sources{};
  // Bumped by every work_appeared().
  std::atomic<uint64_t> epoch{0};
  // Changed under the mutex; read without it.
  std::atomic<uint32_t> threads{0};
  std::atomic<uint32_t> sleeping{0};
  // Not under the mutex: threads between finding no work and sleeping,
  // less those a work_appeared() has claimed (each of those will look at
  // the sources again).
  std::atomic<uint32_t> spinning{0};
};

// Never destroyed: the threads are detached and may still sleep in it while
// the process exits.
Pool& pool() {
  static auto* shared = new Pool();
  return *shared;
}

// One off `count` unless it is zero: false then.
bool take_one(std::atomic<uint32_t>& count) {
  uint32_t now = count.load(std::memory_order_seq_cst);
  while (now != 0) {
    if (count.compare_exchange_weak(now, now - 1, std::memory_order_seq_cst)) return true;
  }
  return false;
}

bool run_one_piece(Pool& p) {
  for (std::atomic<WorkSource*>& slot : p.sources) {
    WorkSource* source = slot.load(std::memory_order_acquire);
    if (source != nullptr && source->run_one()) return true;
  }
  return false;
}

// True when the epoch moved on from `seen` within the spin, or a
// work_appeared() claimed this thread: it looks at the sources again.
bool spin_until_changed(Pool& p, uint64_t seen) {
  p.spinning.fetch_add(1, std::memory_order_seq_cst);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
  bool changed = false;
  for (;;) {
    if (p.epoch.load(std::memory_order_seq_cst) != seen) {
      changed = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::yield();
  }
  // Nothing left to take off: a signal counted on this thread (or on
  // another spinner, which looks again all the same).
  const bool claimed = !take_one(p.spinning);
  return changed || claimed;
}

// A thread over the setting leaves; the work it may have been woken for
// goes to another.
bool leave_if_over(Pool& p) {
  if (p.threads.load(std::memory_order_relaxed) <= extraction_settings().threads) return false;
  {
    const std::lock_guard<std::mutex> lock(p.mutex);
    if (p.threads.load(std::memory_order_relaxed) <= extraction_settings().threads) return false;
    p.threads.fetch_sub(1, std::memory_order_relaxed);
  }
  work_appeared();
  return true;
}

bool start_one(Pool& p);

void thread_main() {
  Pool& p = pool();
  {
    // Each thread starts the next: the caller that asked for them all pays
    // for one, not for a whole processor's count (a millisecond or more in
    // the first extraction of a process).
    const std::lock_guard<std::mutex> lock(p.mutex);
    if (p.threads.load(std::memory_order_relaxed) < extraction_settings().threads) (void)start_one(p);
  }
  for (;;) {
    if (leave_if_over(p)) return;
    const uint64_t seen = p.epoch.load(std::memory_order_seq_cst);
    if (run_one_piece(p)) continue;
    if (spin_until_changed(p, seen)) continue;
    std::unique_lock<std::mutex> lock(p.mutex);
    p.sleeping.fetch_add(1, std::memory_order_seq_cst);
    // Published before the epoch is looked at: see work_appeared().
    std::atomic_thread_fence(std::memory_order_seq_cst);
    while (p.epoch.load(std::memory_order_seq_cst) == seen) p.wake.wait(lock);
    p.sleeping.fetch_sub(1, std::memory_order_seq_cst);
  }
}

// With the mutex held.
bool start_one(Pool& p) {
  try {
    std::thread(thread_main).detach();
  } catch (const std::system_error&) {
    return false;
  }
  p.threads.fetch_add(1, std::memory_order_relaxed);
  return true;
}

}  // namespace

void register_work_source(WorkSourceKind kind, WorkSource& source) {
  pool().sources[static_cast<size_t>(kind)].store(&source, std::memory_order_release);
}

void work_appeared() {
  Pool& p = pool();
  p.epoch.fetch_add(1, std::memory_order_seq_cst);
  // The epoch published before the sleepers are looked at: a thread that
  // counted itself sleeping after this looks at the epoch and sees it moved.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // A thread still spinning sees the epoch move and looks again: claimed,
  // so that the next signal wakes another rather than count on it too.
  if (take_one(p.spinning)) return;
  if (p.sleeping.load(std::memory_order_seq_cst) == 0) return;
  {
    // A sleeper counted itself under the mutex and waits with it released:
    // taking it here means the sleeper is waiting, or has seen the epoch.
    const std::lock_guard<std::mutex> lock(p.mutex);
  }
  p.wake.notify_one();
}

bool start_extraction_workers() {
  Pool& p = pool();
  const std::lock_guard<std::mutex> lock(p.mutex);
  // The first starts the others, one after another. A thread that cannot
  // be started is not needed: the callers do the work themselves
  // (worker_threads.h).
  if (p.threads.load(std::memory_order_relaxed) < extraction_settings().threads) (void)start_one(p);
  return p.threads.load(std::memory_order_relaxed) != 0;
}

bool start_extraction_worker_if_none_idle() {
  Pool& p = pool();
  const uint32_t running = p.threads.load(std::memory_order_relaxed);
  if (running >= extraction_settings().threads) return running != 0;
  if (running != 0 && p.sleeping.load(std::memory_order_relaxed) + p.spinning.load(std::memory_order_relaxed) != 0) {
    return true;
  }
  const std::lock_guard<std::mutex> lock(p.mutex);
  if (p.threads.load(std::memory_order_relaxed) < extraction_settings().threads) (void)start_one(p);
  return p.threads.load(std::memory_order_relaxed) != 0;
}

uint32_t extraction_worker_threads() { return pool().threads.load(std::memory_order_relaxed); }

}  // namespace zv::zip
