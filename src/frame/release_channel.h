// Giving Buffer references back to the JavaScript thread that owns them.
//
// A Node-API reference may only be touched on its environment's JavaScript
// thread, but jobs finish on pool threads. Each environment therefore gets its
// own channel: a thread-safe function, unreferenced so it never keeps the event
// loop alive, whose JavaScript-side routine deletes the references handed to
// it. Once the host finalises the channel (the environment is going away) the
// references die with the environment and later hand-overs do nothing.
#pragma once

#include <memory>

#include <node_api.h>

#include "module_error.h"
#include "threadsafe_channel.h"

namespace zv {

class ReleaseChannel final : public ThreadsafeChannel {
 public:
  // JavaScript thread only.
  static JsResult<std::shared_ptr<ReleaseChannel>> create(napi_env env);

  // Any thread: deletes `ref` now when called on the environment's own
  // JavaScript thread, else queues it for that thread.
  void release(napi_ref ref);

  ~ReleaseChannel() = default;
  struct Access;  // the host callbacks

 private:
  explicit ReleaseChannel(napi_env env) : ThreadsafeChannel(env) {}
};

// Marks the calling thread as `env`'s JavaScript thread (set at registration).
void mark_javascript_thread(napi_env env);
// True on the JavaScript thread of `env`.
bool on_javascript_thread(napi_env env);

}  // namespace zv
