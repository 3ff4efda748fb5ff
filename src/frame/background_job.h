// One mechanism for work that runs off the JavaScript thread and reports back
// to it (the zip promise forms, the entry streams): the job is cut into
// steps, each run on an executor whose owner bounds its threads, and it
// reports through a thread-safe function of its own, a ThreadsafeChannel, so
// that the gate and the abort flag of a going environment are those of
// every other channel. A step starts only while the caller's environment is
// alive; one that finds it gone is skipped.
//
// Lifetime: the job keeps itself alive until the host finalises its channel
// (released by the job once done, or at the environment's teardown); the
// executor holds it while a step is queued or running.
#pragma once

#include <cstdint>
#include <memory>

#include <node_api.h>

#include "env_lifetime.h"
#include "module_error.h"
#include "threadsafe_channel.h"

namespace zv {

// What an executor runs: once, or, taken off its queue, told so instead.
class ExecutorTask {
 public:
  virtual ~ExecutorTask() = default;
  virtual void run() noexcept = 0;
  virtual void cancelled() noexcept = 0;
};

// Where jobs' steps run. The owner decides how many threads and in what
// order; a step never waits for another step of the same executor.
class JobExecutor {
 public:
  virtual ~JobExecutor() = default;
  // Any thread: runs `task` once, now or after what was queued before it.
  // Its id, or 0 when it can never run (neither run nor cancelled is called).
  virtual uint64_t submit(std::shared_ptr<ExecutorTask> task) = 0;
  // A task still queued is taken off and told it was cancelled: true.
  virtual bool cancel(uint64_t id) = 0;
};

class BackgroundJob : public ThreadsafeChannel {
 public:
  // JavaScript thread, once, before any step: creates the job's channel,
  // named `name`, which keeps the event loop alive only if `hold_loop`.
  static JsResult<Unit> open_channel(napi_env env, const std::shared_ptr<BackgroundJob>& job, const char* name,
                                     bool hold_loop);

  // Any thread: queues one step. Its id (the executor's), or 0 when no
  // thread can run it.
  uint64_t schedule_step();

  // JavaScript thread: whether the job keeps the event loop alive.
  void hold_loop(bool hold) { set_referenced(hold); }

  // Any thread: the job will deliver nothing more; the host finalises the
  // channel once what was delivered has been handed over.
  void release_channel() { release(); }

 protected:
  BackgroundJob(napi_env env, std::shared_ptr<EnvLifetime> lifetime, JobExecutor& executor)
      : ThreadsafeChannel(env), lifetime_(std::move(lifetime)), executor_(executor) {}

  // Executor thread: one step, begun while the environment was alive. A
  // step reads the caller's memory only under LifetimeRead of lifetime(),
  // one read at a time, never across a whole step (teardown waits for it).
  virtual void step() noexcept = 0;
  // Executor thread, in place of a step: its environment is gone, or the
  // step was taken off the queue. By default the job ends there.
  virtual void step_skipped() noexcept { release_channel(); }

  // Any thread: delivered(env, tag) will run once on the JavaScript thread.
  // False, with nothing queued, once the environment is going or the
  // channel was released.
  bool deliver(void* tag) { return hand_over(tag, "BackgroundJob::deliver", "a job's delivery failed"); }
  // JavaScript thread.
  virtual void delivered(napi_env env, void* tag) = 0;
  // JavaScript thread, once: the channel is finalised; references the job
  // holds go now.
  virtual void channel_finalised(napi_env /*env*/) {}

  // Any thread: whether the caller's memory may still be read.
  bool environment_alive() const {
    const LifetimeRead read(lifetime_.get());
    return read.alive();
  }
  const std::shared_ptr<EnvLifetime>& lifetime() const { return lifetime_; }

 private:
  class Step;

  void finalised(napi_env env) final;
  static void call_js(napi_env env, napi_value, void* context, void* data) noexcept;

  std::shared_ptr<EnvLifetime> lifetime_;
  JobExecutor& executor_;
  std::shared_ptr<BackgroundJob> self_;     // JavaScript thread: from open_channel until finalised
  std::weak_ptr<BackgroundJob> weak_self_;  // set once by open_channel
};

}  // namespace zv
