#include "pool.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "os_error.h"

namespace zv {

struct WorkerPool::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  // First in, first out, linked through the jobs themselves (guarded by
  // mutex): a queue that allocates would have its memory freed by the pool
  // threads that pop it, under the allocator arena lock of the JavaScript
  // thread that pushed it.
  PoolJobQueue queue;
  bool stopping = false;  // guarded by mutex
  // Mirrors queue.size() for the lock-free look of idle workers.
  std::atomic<size_t> queued{0};
  // Workers blocked in `wake`, and workers looking for work before they
  // sleep. A push wakes a sleeper only when nobody is looking; a worker that
  // takes a job and leaves more behind wakes the next one itself, so a burst
  // spreads over the pool without the JavaScript thread paying for it.
  std::atomic<uint32_t> sleepers{0};
  std::atomic<uint32_t> spinners{0};
  // A wake-up is on its way to a sleeper (guarded by mutex). Waking a thread
  // costs the waker a system call of several microseconds, and the wakee
  // needs far longer than that to get running; without this flag every job
  // queued in that time would pay for one more wake-up. Whoever is woken
  // takes a job and, finding more, wakes the next sleeper itself, so a burst
  // costs the submitting thread one wake-up. Every sleeper that comes out of
  // its wait clears the flag, so it can never stay set with nobody coming.
  bool waking = false;
  // Starts at 1: the pool's own share, never given back, so the count never
  // reaches zero while the pool exists.
  std::atomic<uint64_t> in_flight{1};
  // The process is exiting (guarded by mutex): workers take no more jobs.
  bool exiting = false;
};

namespace {

constexpr size_t kWorkerStackSize = 2 * 1024 * 1024;
// How long an idle worker keeps looking for work before it sleeps (some
// 100 microseconds). Jobs arrive far closer together than a futex sleep and
// wake-up cost (several microseconds each, plus a context switch), and when
// every job pays one the pool spends its time in the scheduler.
constexpr int kIdleSpins = 5000;

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// A job shorter than this counts as cheap (see defer_after_job), and a
// deferred task waits no longer than about this much.
constexpr uint64_t kDeferralNs = 100'000;

uint64_t now_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

struct HeldTask {
  DeferredTask task;
  uint64_t since_ns;
};

// Pool-thread state for deferred tasks; null/empty on every other thread.
thread_local WorkerPool::Shared* t_pool_shared = nullptr;
thread_local uint64_t t_job_started_ns = 0;
thread_local std::vector<HeldTask> t_held;

// Runs the held tasks that are due (all of them when `all`).
void run_held_tasks(bool all) {
  if (t_held.empty()) return;
  uint64_t now = now_ns();
  size_t kept = 0;
  for (size_t index = 0; index < t_held.size(); ++index) {
    HeldTask& held = t_held[index];
    if (all || now - held.since_ns >= kDeferralNs) {
      held.task.run(held.task.context.get());
      held.task.context.reset();
    } else {
      if (kept != index) t_held[kept] = std::move(held);
      ++kept;
    }
  }
  t_held.resize(kept);
}

void* worker_main(void* argument) {
  auto* shared_ptr_holder = static_cast<std::shared_ptr<WorkerPool::Shared>*>(argument);
  std::shared_ptr<WorkerPool::Shared> shared = std::move(*shared_ptr_holder);
  delete shared_ptr_holder;
  t_pool_shared = shared.get();
  for (;;) {
    // Nothing held may wait for a job that is not coming.
    if (!t_held.empty() && shared->queued.load(std::memory_order_relaxed) == 0) run_held_tasks(true);
    shared->spinners.fetch_add(1, std::memory_order_seq_cst);
    for (int spin = 0; spin < kIdleSpins && shared->queued.load(std::memory_order_relaxed) == 0; ++spin) cpu_relax();
    shared->spinners.fetch_sub(1, std::memory_order_seq_cst);
    std::unique_ptr<PoolJob> job;
    bool wake_next;
    {
      std::unique_lock lock(shared->mutex);
      if (shared->queue.empty() && !shared->stopping && !t_held.empty()) {
        lock.unlock();
        run_held_tasks(true);
        continue;  // look again before sleeping
      }
      if (shared->queue.empty() && !shared->stopping) {
        shared->sleepers.fetch_add(1, std::memory_order_seq_cst);
        while (!shared->stopping && shared->queue.empty()) {
          shared->wake.wait(lock);
          shared->waking = false;
        }
        shared->sleepers.fetch_sub(1, std::memory_order_relaxed);
      }
      if (shared->exiting) {
        // Parked for good: the process is ending, and the libraries a job
        // would call into are being torn down.
        for (;;) shared->wake.wait(lock);
      }
      if (shared->queue.empty()) {  // stopping and idle
        lock.unlock();
        run_held_tasks(true);
        t_pool_shared = nullptr;
        return nullptr;
      }
      job = shared->queue.pop();
      shared->queued.fetch_sub(1, std::memory_order_relaxed);
      wake_next = !shared->queue.empty() && !shared->waking && shared->sleepers.load(std::memory_order_relaxed) != 0 &&
                  shared->spinners.load(std::memory_order_seq_cst) == 0;
      if (wake_next) shared->waking = true;
    }
    if (wake_next) shared->wake.notify_one();
    t_job_started_ns = now_ns();
    PoolJob* running = job.get();
    running->run();
    running->finish(std::move(job));
    shared->in_flight.fetch_sub(1, std::memory_order_acq_rel);
    run_held_tasks(shared->queued.load(std::memory_order_relaxed) == 0);
  }
}

void stop_workers(WorkerPool::Shared& shared) {
  {
    std::lock_guard lock(shared.mutex);
    shared.stopping = true;
  }
  shared.wake.notify_all();
}

std::atomic<WorkerPool*> g_pool{nullptr};

}  // namespace

Result<std::unique_ptr<WorkerPool>, std::string> WorkerPool::create(uint32_t threads) {
  auto shared = std::make_shared<Shared>();
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kWorkerStackSize);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  for (uint32_t index = 0; index < threads; ++index) {
    auto* holder = new std::shared_ptr<Shared>(shared);
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, worker_main, holder);
    if (error != 0) {
      delete holder;
      pthread_attr_destroy(&attributes);
      stop_workers(*shared);
      return fail(os_error_text(error));
    }
  }
  pthread_attr_destroy(&attributes);
  return std::unique_ptr<WorkerPool>(new WorkerPool(std::move(shared), threads));
}

WorkerPool::~WorkerPool() {
  if (shared_ != nullptr) stop_workers(*shared_);
}

void WorkerPool::submit(std::unique_ptr<PoolJob> job) {
  shared_->in_flight.fetch_add(1, std::memory_order_acq_rel);
  bool wake;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->queue.push(std::move(job));
    shared_->queued.fetch_add(1, std::memory_order_relaxed);
    // A worker registers as a sleeper under the mutex before it waits, so
    // it is either counted here or finds this job when it checks the queue;
    // a spinning worker will find it anyway.
    wake = !shared_->waking && shared_->sleepers.load(std::memory_order_relaxed) != 0 &&
           shared_->spinners.load(std::memory_order_seq_cst) == 0;
    if (wake) shared_->waking = true;
  }
  if (wake) shared_->wake.notify_one();
}

uint64_t WorkerPool::jobs_in_flight() const { return shared_->in_flight.load(std::memory_order_acquire) - 1; }

uint32_t automatic_thread_count() {
  if (const char* setting = std::getenv("ZARVIK_THREADS"); setting != nullptr && *setting != '\0') {
    char* end = nullptr;
    errno = 0;
    unsigned long long count = std::strtoull(setting, &end, 10);
    if (errno == 0 && end != setting && *end == '\0' && count > 0) {
      return count > kMaxThreads ? kMaxThreads : static_cast<uint32_t>(count);
    }
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online <= 0) return 1;
  return online > static_cast<long>(kMaxThreads) ? kMaxThreads : static_cast<uint32_t>(online);
}

bool defer_after_job(DeferredTask& task) {
  WorkerPool::Shared* shared = t_pool_shared;
  if (shared == nullptr || shared->queued.load(std::memory_order_relaxed) == 0) return false;
  uint64_t now = now_ns();
  if (now - t_job_started_ns >= kDeferralNs) return false;  // a long job: the next is likely long too
  t_held.push_back(HeldTask{std::move(task), now});
  return true;
}

void WorkerPool::park_for_exit() {
  // The jobs being run are those in flight and no longer queued: a job counts
  // in flight from before it is queued until after it has finished, and
  // `queued` only changes under the mutex, so the difference is never
  // negative and needs no counter of its own on the jobs' path.
  auto running = [this] {
    std::lock_guard lock(shared_->mutex);
    shared_->exiting = true;
    return shared_->in_flight.load(std::memory_order_acquire) - 1 - shared_->queued.load(std::memory_order_relaxed);
  };
  while (running() != 0) {
    timespec pause{0, 200'000};
    nanosleep(&pause, nullptr);
  }
}

namespace {

// exit() runs this before OpenSSL's own exit handler (registered when the
// host started, so later in the last-in, first-out order) and before the
// destructors of this library's statics: a job still signing when OpenSSL
// frees its tables would crash the exiting process. The host joins its own
// thread pool before exit() for the same reason.
void park_workers_at_exit() {
  if (WorkerPool* pool = installed_pool()) pool->park_for_exit();
}

}  // namespace

WorkerPool* installed_pool() { return g_pool.load(std::memory_order_acquire); }

std::unique_ptr<WorkerPool> install_pool(std::unique_ptr<WorkerPool> pool) {
  WorkerPool* expected = nullptr;
  if (g_pool.compare_exchange_strong(expected, pool.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
    static_cast<void>(pool.release());  // lives until the process ends
    // It fails only when the C library's table of handlers is full; the pool
    // then behaves at exit as it did without it.
    static_cast<void>(std::atexit(park_workers_at_exit));
    return nullptr;
  }
  return pool;
}

JsResult<Unit> queue_job(std::unique_ptr<PoolJob> job) {
  WorkerPool* pool = installed_pool();
  if (pool == nullptr) {
    return fail(ModuleError("zarvik is not initialized")
                    .with_hint("call init(threads) once before signing or verifying, or ensureInit() from "
                               "zarvik/pool where another part of the program may have made the pool already"));
  }
  pool->submit(std::move(job));
  return Unit{};
}

}  // namespace zv
