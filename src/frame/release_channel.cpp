#include "release_channel.h"

namespace zv {
namespace {
// One JavaScript environment per thread at most, so the mark can name it.
thread_local napi_env tls_javascript_env = nullptr;

void unref_and_delete(napi_env env, napi_ref ref, const char* unref_reason, const char* delete_reason) {
  uint32_t count = 0;
  napi_status status = napi_reference_unref(env, ref, &count);
  if (status != napi_ok) {
    ModuleError(status, unref_reason).throw_in(env);
    return;
  }
  status = napi_delete_reference(env, ref);
  if (status != napi_ok) ModuleError(status, delete_reason).throw_in(env);
}
}  // namespace

void mark_javascript_thread(napi_env env) { tls_javascript_env = env; }
bool on_javascript_thread(napi_env env) { return env != nullptr && tls_javascript_env == env; }

struct ReleaseChannel::Access {
  static void call_js(napi_env env, napi_value, void*, void* data) noexcept {
    auto ref = static_cast<napi_ref>(data);
    if (env == nullptr || ref == nullptr) return;  // teardown: the reference dies with the environment
    unref_and_delete(env, ref, "Failed to unref Buffer reference in Custom GC",
                     "Failed to delete Buffer reference in Custom GC");
  }
};

JsResult<std::shared_ptr<ReleaseChannel>> ReleaseChannel::create(napi_env env) {
  std::shared_ptr<ReleaseChannel> channel(new ReleaseChannel(env));
  napi_value name = nullptr;
  napi_status status = napi_create_string_utf8(env, "zarvik.bufferRelease", NAPI_AUTO_LENGTH, &name);
  if (status != napi_ok)
    return fail(ModuleError(status, "Failed to create the resource name of the Buffer release channel"));
  status = open(channel, name, nullptr, &Access::call_js);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to create the Buffer release channel"));
  status = napi_unref_threadsafe_function(env, channel->tsfn_);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to unref the Buffer release channel"));
  return channel;
}

void ReleaseChannel::release(napi_ref ref) {
  if (ref == nullptr) return;
  if (on_javascript_thread(env_)) {
    unref_and_delete(env_, ref, "Failed to unref Buffer reference in drop",
                     "Failed to delete Buffer reference in drop");
    return;
  }
  // Not handed over: the reference dies with the environment.
  hand_over(ref, "ReleaseChannel::release", "handing a Buffer reference back failed");
}

}  // namespace zv
