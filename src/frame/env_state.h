// What the module keeps per JavaScript environment (main thread, each worker
// thread): set at registration as the environment's instance data and freed
// by the host when the environment goes away.
#pragma once

#include <memory>

#include <node_api.h>

#include "env_lifetime.h"
#include "js_ref.h"
#include "module_error.h"

namespace zv {

class ReleaseChannel;
class CompletionChannel;

struct EnvState {
  std::shared_ptr<ReleaseChannel> release;
  std::shared_ptr<CompletionChannel> completion;  // created on first asynchronous call
  std::shared_ptr<EnvLifetime> lifetime;
  // The matcher's scanner class, which is not exported: matcher.scanner()
  // makes its instances from this constructor. Deleted with the state by the
  // instance data's finalizer, which the host runs before it drops the
  // environment's remaining references.
  JsRef scanner_constructor;
};

// JavaScript thread, at registration: the lifetime and its cleanup hook.
JsResult<std::shared_ptr<EnvLifetime>> create_env_lifetime(napi_env env);

// The calling environment's state; null only if registration failed to set it.
EnvState* env_state(napi_env env);

// JavaScript thread: the calling environment's lifetime, for work that reads
// its Buffers off this thread.
JsResult<std::shared_ptr<EnvLifetime>> env_lifetime(napi_env env);

}  // namespace zv
