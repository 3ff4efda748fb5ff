// The threads that run background calls (the promise forms' extractions,
// listings and reads): at most extraction_settings().threads at once in the
// whole process, every environment's calls together; the others wait in
// the order they were made. A thread that finishes a call takes the oldest
// waiting one, so a burst of calls costs a bounded number of threads. A call
// submitted from a call thread (the next step of a stream) always waits its
// turn: the thread that made it takes it, or another, once free.
#pragma once

#include <cstdint>
#include <memory>

namespace zv::zip {

class BackgroundCall {
 public:
  virtual ~BackgroundCall() = default;
  // On a call thread.
  virtual void run() noexcept = 0;
  // On the thread that cancelled it, instead of run().
  virtual void cancelled() noexcept = 0;
};

// Runs `call` now on a thread of its own, or queues it; its id, or 0 when no
// thread could be started and none is running (the call is dropped).
uint64_t submit_background_call(std::shared_ptr<BackgroundCall> call);
// A call still waiting is taken off the queue and told it was cancelled:
// true. False once it has started (or finished, or for an unknown id).
bool cancel_background_call(uint64_t id);
// Starts threads for waiting calls after the thread count was raised.
void background_threads_changed();
// Calls running now, and waiting (for tests and benchmarks).
uint32_t background_calls_running();

}  // namespace zv::zip
