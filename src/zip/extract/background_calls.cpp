#include "zip/extract/background_calls.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "zip/extract/extraction_settings.h"

namespace zv::zip {
namespace {

struct Waiting {
  uint64_t id;
  std::shared_ptr<BackgroundCall> call;
};

struct Calls {
  std::mutex mutex;
  std::deque<Waiting> waiting;  // oldest first
  uint32_t running = 0;         // threads running or about to
  uint64_t last_id = 0;
};

// Set on the call threads: a call submitted from one waits for a thread to
// come free (this one, once it is done) rather than start another.
thread_local bool t_on_call_thread = false;

// Never destroyed: call threads are detached.
Calls& calls() {
  static auto* state = new Calls();
  return *state;
}

void run_calls(std::shared_ptr<BackgroundCall> call) {
  t_on_call_thread = true;
  Calls& state = calls();
  for (;;) {
    call->run();
    call.reset();
    const std::lock_guard<std::mutex> lock(state.mutex);
    // Fewer threads were asked for since: this one leaves.
    if (state.waiting.empty() || state.running > extraction_settings().threads) {
      --state.running;
      return;
    }
    call = std::move(state.waiting.front().call);
    state.waiting.pop_front();
  }
}

// With the mutex held; `running` already counts the thread.
bool start_thread(std::shared_ptr<BackgroundCall> call) {
  try {
    std::thread(run_calls, std::move(call)).detach();
    return true;
  } catch (const std::system_error&) {
    --calls().running;
    return false;
  }
}

}  // namespace

uint64_t submit_background_call(std::shared_ptr<BackgroundCall> call) {
  Calls& state = calls();
  const std::lock_guard<std::mutex> lock(state.mutex);
  const uint64_t id = ++state.last_id;
  if (!t_on_call_thread && state.running < extraction_settings().threads && state.waiting.empty()) {
    ++state.running;
    if (start_thread(call)) return id;
    // Another thread will take it when one finishes; with none, it cannot run.
    if (state.running == 0) return 0;
  }
  state.waiting.push_back(Waiting{id, std::move(call)});
  return id;
}

bool cancel_background_call(uint64_t id) {
  Calls& state = calls();
  std::shared_ptr<BackgroundCall> call;
  {
    const std::lock_guard<std::mutex> lock(state.mutex);
    auto at = std::find_if(state.waiting.begin(), state.waiting.end(),
                           [id](const Waiting& waiting) { return waiting.id == id; });
    if (at == state.waiting.end()) return false;
    call = std::move(at->call);
    state.waiting.erase(at);
  }
  call->cancelled();
  return true;
}

void background_threads_changed() {
  Calls& state = calls();
  const std::lock_guard<std::mutex> lock(state.mutex);
  while (!state.waiting.empty() && state.running < extraction_settings().threads) {
    Waiting next = std::move(state.waiting.front());
    state.waiting.pop_front();
    ++state.running;
    if (!start_thread(next.call)) {
      state.waiting.push_front(std::move(next));
      return;
    }
  }
}

uint32_t background_calls_running() {
  Calls& state = calls();
  const std::lock_guard<std::mutex> lock(state.mutex);
  return state.running;
}

}  // namespace zv::zip
