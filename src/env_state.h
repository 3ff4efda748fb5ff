// What the module keeps per JavaScript environment (main thread, each worker
// thread): set at registration as the environment's instance data and freed
// by the host when the environment goes away.
#pragma once

#include <memory>

#include <node_api.h>

namespace zv {

class ReleaseChannel;
class CompletionChannel;

struct EnvState {
  std::shared_ptr<ReleaseChannel> release;
  std::shared_ptr<CompletionChannel> completion;  // created on first asynchronous call
};

// The calling environment's state; null only if registration failed to set it.
EnvState* env_state(napi_env env);

}  // namespace zv
