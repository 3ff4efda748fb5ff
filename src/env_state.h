// What the module keeps per JavaScript environment (main thread, each worker
// thread): set at registration as the environment's instance data and freed
// by the host when the environment goes away.
#pragma once

#include <memory>
#include <shared_mutex>

#include <node_api.h>

#include "module_error.h"

namespace zv {

class ReleaseChannel;
class CompletionChannel;

// Whether an environment's JavaScript memory may still be read. A job on a
// pool thread reads its caller's Buffers in place; when the environment is
// torn down (a worker thread terminated, the process exiting) those bytes are
// freed with it, references or not. So jobs read them only under the shared
// lock while `alive` holds, and the environment's cleanup hook takes the lock
// exclusively to clear it: teardown waits for reads in progress, and jobs
// that start later skip their work (their outcome would be dropped anyway).
struct EnvLifetime {
  std::shared_mutex lock;
  bool alive = true;  // guarded by lock
};

struct EnvState {
  std::shared_ptr<ReleaseChannel> release;
  std::shared_ptr<CompletionChannel> completion;  // created on first asynchronous call
  std::shared_ptr<EnvLifetime> lifetime;
};

// JavaScript thread, at registration: the lifetime and its cleanup hook.
JsResult<std::shared_ptr<EnvLifetime>> create_env_lifetime(napi_env env);

// The calling environment's state; null only if registration failed to set it.
EnvState* env_state(napi_env env);

}  // namespace zv
