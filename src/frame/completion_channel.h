// Completion callbacks: how the outcome of a job that ran on a pool thread
// reaches the JavaScript function the caller passed.
//
// One thread-safe function per environment carries every completion of that
// environment (creating one per call costs about 9 microseconds of JavaScript
// thread time, which caps cheap jobs far below what the pool can deliver).
// Callbacks wait in a per-environment JavaScript table, and completions reach
// them in batches through one small JavaScript function (see completion_channel.cpp).
// The observable behaviour is that of one thread-safe function per call:
// - a pending call keeps the event loop alive, a finished one lets it go (the
//   shared function is referenced only while calls are pending);
// - the callback runs on the JavaScript thread with `this` undefined, as
//   callback(null, value) on success or callback(error) with one argument;
// - a callback that throws becomes the process's uncaught exception;
// - once the environment is torn down, deliveries are dropped silently.
#pragma once

#include <memory>
#include <shared_mutex>
#include <variant>
#include <vector>

#include <node_api.h>

#include "convert.h"
#include "module_error.h"
#include "pool.h"

namespace zv {

// What a job delivers: a signature, a verdict, or a module error. An error
// made on a pool thread never retains a JavaScript value, so it may cross.
using Outcome = std::variant<OwnedBuffer, bool, ModuleError>;

class CompletionChannel;
struct CompletionMessage;

// One asynchronous call's share of the channel. Created on the JavaScript
// thread, moved into the job, delivered once on a pool thread. Dropping it
// undelivered on the JavaScript thread (queueing failed) releases the callback
// without ever calling it.
class CompletionHandle {
 public:
  CompletionHandle(CompletionHandle&&) noexcept;
  CompletionHandle& operator=(CompletionHandle&&) = delete;
  CompletionHandle(const CompletionHandle&) = delete;
  ~CompletionHandle();

  // Any thread, once. `buffers` are the call's borrowed Buffers: they travel
  // with the outcome and are given back on the JavaScript thread after the
  // callback has run, so no second hand-over is needed. `job` (the job this
  // handle belongs to, if given) travels too and is destroyed there: what the
  // JavaScript thread allocated for a call is freed by it, which keeps the
  // allocator's per-thread caches warm instead of its arenas contended. Once
  // this returns, the handle and `job` may already be gone.
  void deliver(Outcome outcome, std::vector<BorrowedBuffer> buffers, std::unique_ptr<PoolJob> job = nullptr);

 private:
  friend JsResult<CompletionHandle> create_completion(napi_env env, napi_value callback);
  CompletionHandle(std::shared_ptr<CompletionChannel> channel, CompletionMessage* message)
      : channel_(std::move(channel)), message_(message) {}
  std::shared_ptr<CompletionChannel> channel_;
  CompletionMessage* message_;  // owned until delivered; names the callback's slot
};

// JavaScript thread only: turns `callback` into a handle. A non-function is
// refused before anything is queued ("FunctionExpected").
JsResult<CompletionHandle> create_completion(napi_env env, napi_value callback);

}  // namespace zv
