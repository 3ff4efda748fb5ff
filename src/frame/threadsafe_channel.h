// The state both thread-safe-function channels share (the release channel and
// the completion channel): one function per environment, created on its
// JavaScript thread and left unreferenced so that it never keeps the event
// loop alive by itself, and two flags for the environment going away: the
// host finalised the function (aborted) or answered that it is closing. After
// either, hand-overs do nothing: what they carried dies with the environment.
// A channel of one job (background_job.h) is also released by its owner once
// it is done, which closes the gate the same way.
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
  virtual ~ThreadsafeChannel() = default;

  // JavaScript thread: creates the function, named `name`, whose call_js
  // receives `context`; the host's finaliser marks `self` aborted. The function
  // starts referenced (unreferencing is each channel's own choice of failure).
  static napi_status open(const std::shared_ptr<ThreadsafeChannel>& self, napi_value name, void* context,
                          napi_threadsafe_function_call_js call_js);

  // With lock_ held (shared is enough): true once the environment is going.
  bool gone() const { return aborted_ || closing_.load(std::memory_order_acquire); }

  // Any thread: queues `data` for call_js. False, with nothing queued, once
  // the environment is going or the function was released; any other
  // failure is fatal, naming `where`.
  bool hand_over(void* data, const char* where, const char* what);

  // Any thread, for a function that is not shared for ever: gives it back
  // (the host finalises it once what was queued has been called), once;
  // later hand-overs do nothing.
  void release();

  // JavaScript thread: whether the function keeps the event loop alive.
  void set_referenced(bool referenced);

  // JavaScript thread, once, when the host finalises the function (its
  // environment is going, or it was released and drained); after the
  // channel was marked aborted.
  virtual void finalised(napi_env /*env*/) {}

  napi_env env_;
  std::shared_mutex lock_;
  bool aborted_ = false;              // guarded by lock_: set when the host finalises tsfn_
  bool released_ = false;             // guarded by lock_: given back by release()
  std::atomic<bool> closing_{false};  // the host answered that tsfn_ is closing
  napi_threadsafe_function tsfn_ = nullptr;

 private:
  friend struct ThreadsafeChannelAccess;
};

// The host finaliser's way in.
struct ThreadsafeChannelAccess {
  static void mark_aborted(napi_env env, ThreadsafeChannel& channel);
};

}  // namespace zv
