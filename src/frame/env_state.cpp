#include "env_state.h"

#include <mutex>

namespace zv {
EnvState* env_state(napi_env env) {
  void* data = nullptr;
  if (napi_get_instance_data(env, &data) != napi_ok) return nullptr;
  return static_cast<EnvState*>(data);
}

JsResult<std::shared_ptr<EnvLifetime>> env_lifetime(napi_env env) {
  EnvState* state = env_state(env);
  if (state == nullptr || state->lifetime == nullptr) return fail(ModuleError("the environment has no module state"));
  return state->lifetime;
}

JsResult<std::shared_ptr<EnvLifetime>> create_env_lifetime(napi_env env) {
  auto lifetime = std::make_shared<EnvLifetime>();
  // The hook owns a share of its own, so it never depends on the order in
  // which the host frees the environment's other state.
  auto* share = new std::shared_ptr<EnvLifetime>(lifetime);
  napi_status status = napi_add_env_cleanup_hook(
      env,
      [](void* argument) {
        auto* held = static_cast<std::shared_ptr<EnvLifetime>*>(argument);
        (*held)->alive.store(false, std::memory_order_release);
        // Waits for the reads in progress; every later one sees `alive` cleared.
        { const std::unique_lock guard((*held)->lock); }
        delete held;
      },
      share);
  if (status != napi_ok) {
    delete share;
    return fail(ModuleError(status, "Failed to add the environment's cleanup hook"));
  }
  return lifetime;
}

}  // namespace zv
