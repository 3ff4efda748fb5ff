#include "release_channel.h"

#include <mutex>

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
  static void finalize(napi_env, void* data, void*) noexcept {
    auto* weak = static_cast<std::weak_ptr<ReleaseChannel>*>(data);
    if (auto channel = weak->lock()) {
      std::unique_lock guard(channel->lock_);
      channel->aborted_ = true;
    }
    delete weak;
  }
};

JsResult<std::shared_ptr<ReleaseChannel>> ReleaseChannel::create(napi_env env) {
  std::shared_ptr<ReleaseChannel> channel(new ReleaseChannel(env));
  channel->self_ = channel;
  napi_value name = nullptr;
  napi_status status = napi_create_string_utf8(env, "zarvik.bufferRelease", NAPI_AUTO_LENGTH, &name);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to create the resource name of the Buffer release channel"));
  auto* weak = new std::weak_ptr<ReleaseChannel>(channel);
  napi_threadsafe_function tsfn = nullptr;
  status = napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, weak, &Access::finalize, nullptr,
                                           &Access::call_js, &tsfn);
  if (status != napi_ok) {
    delete weak;
    return fail(ModuleError(status, "Failed to create the Buffer release channel"));
  }
  channel->tsfn_ = tsfn;
  status = napi_unref_threadsafe_function(env, tsfn);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to unref the Buffer release channel"));
  return channel;
}

ReleaseChannel::~ReleaseChannel() = default;

void ReleaseChannel::release(napi_ref ref) {
  if (ref == nullptr) return;
  if (on_javascript_thread(env_)) {
    unref_and_delete(env_, ref, "Failed to unref Buffer reference in drop", "Failed to delete Buffer reference in drop");
    return;
  }
  std::shared_lock guard(lock_);
  if (aborted_ || closing_.load(std::memory_order_acquire)) return;
  napi_status status = napi_call_threadsafe_function(tsfn_, ref, napi_tsfn_blocking);
  if (status == napi_ok) return;
  // While the host closes the channel it answers "closing" once and "invalid
  // argument" after that: the reference dies with the environment either way.
  if (status == napi_closing || status == napi_invalid_arg) {
    closing_.store(true, std::memory_order_release);
    return;
  }
  fatal("ReleaseChannel::release", "handing a Buffer reference back failed");
}

}  // namespace zv
