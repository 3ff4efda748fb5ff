#include "threadsafe_channel.h"

#include <mutex>

#include "module_error.h"

namespace zv {
namespace {

void finalize_channel(napi_env env, void* data, void*) noexcept {
  auto* weak = static_cast<std::weak_ptr<ThreadsafeChannel>*>(data);
  if (auto channel = weak->lock()) ThreadsafeChannelAccess::mark_aborted(env, *channel);
  delete weak;
}

}  // namespace

void ThreadsafeChannelAccess::mark_aborted(napi_env env, ThreadsafeChannel& channel) {
  {
    std::unique_lock guard(channel.lock_);
    channel.aborted_ = true;
  }
  channel.finalised(env);
}

napi_status ThreadsafeChannel::open(const std::shared_ptr<ThreadsafeChannel>& self, napi_value name, void* context,
                                    napi_threadsafe_function_call_js call_js) {
  auto* weak = new std::weak_ptr<ThreadsafeChannel>(self);
  napi_threadsafe_function tsfn = nullptr;
  napi_status status = napi_create_threadsafe_function(self->env_, nullptr, nullptr, name, 0, 1, weak,
                                                       &finalize_channel, context, call_js, &tsfn);
  if (status != napi_ok) {
    delete weak;
    return status;
  }
  self->tsfn_ = tsfn;
  return napi_ok;
}

bool ThreadsafeChannel::hand_over(void* data, const char* where, const char* what) {
  std::shared_lock guard(lock_);
  if (gone() || released_) return false;
  napi_status status = napi_call_threadsafe_function(tsfn_, data, napi_tsfn_blocking);
  if (status == napi_ok) return true;
  // Between the host starting to close the function (a worker thread being
  // terminated) and its finaliser running, hand-overs answer "closing" once
  // and "invalid argument" after that; both mean the environment is going.
  if (status == napi_closing || status == napi_invalid_arg) {
    closing_.store(true, std::memory_order_release);
    return false;
  }
  fatal(where, what);
}

void ThreadsafeChannel::release() {
  std::unique_lock guard(lock_);
  if (gone() || released_) return;
  released_ = true;
  napi_release_threadsafe_function(tsfn_, napi_tsfn_release);
}

void ThreadsafeChannel::set_referenced(bool referenced) {
  std::shared_lock guard(lock_);
  if (gone() || released_) return;
  if (referenced) {
    napi_ref_threadsafe_function(env_, tsfn_);
  } else {
    napi_unref_threadsafe_function(env_, tsfn_);
  }
}

}  // namespace zv
