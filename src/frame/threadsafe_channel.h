// The state both thread-safe-function channels share (the release channel and
// the completion channel): one function per environment, created on its
// JavaScript thread and left unreferenced so that it never keeps the event
// loop alive by itself, and two flags for the environment going away: the
// host finalised the function (aborted) or answered that it is closing. After
// either, hand-overs do nothing: what they carried dies with the environment.
#pragma once

#include <atomic>
#include <memory>
#include <shared_mutex>

#include <node_api.h>

namespace zv {

class ThreadsafeChannel {
 public:
  napi_env env() const { return env_; }

 protected:
  explicit ThreadsafeChannel(napi_env env) : env_(env) {}
  ~ThreadsafeChannel() = default;

  // JavaScript thread: creates the function, named `name`, whose call_js
  // receives `context`; the host's finaliser marks `self` aborted. The function
  // starts referenced (unreferencing is each channel's own choice of failure).
  static napi_status open(const std::shared_ptr<ThreadsafeChannel>& self, napi_value name, void* context,
                          napi_threadsafe_function_call_js call_js);

  // With lock_ held (shared is enough): true once the environment is going.
  bool gone() const { return aborted_ || closing_.load(std::memory_order_acquire); }

  // Any thread: queues `data` for call_js. False, with nothing queued, once
  // the environment is going; any other failure is fatal, naming `where`.
  bool hand_over(void* data, const char* where, const char* what);

  napi_env env_;
  std::shared_mutex lock_;
  bool aborted_ = false;              // guarded by lock_: set when the host finalises tsfn_
  std::atomic<bool> closing_{false};  // the host answered that tsfn_ is closing
  napi_threadsafe_function tsfn_ = nullptr;

 private:
  friend struct ThreadsafeChannelAccess;
};

// The host finaliser's way in.
struct ThreadsafeChannelAccess {
  static void mark_aborted(ThreadsafeChannel& channel);
};

}  // namespace zv
