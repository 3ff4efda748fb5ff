// One owned Node-API reference.
//
// Thread rule: a reference is created, read and deleted on the JavaScript
// thread of its environment only. An owner that may die elsewhere (a job
// finishing on a pool thread) gives the raw reference up with release() and
// hands it to that environment's release channel, or, once the environment is
// gone and the reference has died with it, drops it with abandon().
#pragma once

#include <utility>

#include <node_api.h>

namespace zv {

class JsRef {
 public:
  JsRef() = default;
  JsRef(napi_env env, napi_ref ref) : env_(env), ref_(ref) {}
  JsRef(JsRef&& other) noexcept : env_(other.env_), ref_(std::exchange(other.ref_, nullptr)) {}
  JsRef& operator=(JsRef&& other) noexcept {
    if (this != &other) {
      reset();
      env_ = other.env_;
      ref_ = std::exchange(other.ref_, nullptr);
    }
    return *this;
  }
  JsRef(const JsRef&) = delete;
  JsRef& operator=(const JsRef&) = delete;
  ~JsRef() { reset(); }

  // A strong reference (count 1) to `value`; null on failure, with the status.
  static JsRef strong(napi_env env, napi_value value, napi_status* status) {
    napi_ref ref = nullptr;
    *status = napi_create_reference(env, value, 1, &ref);
    return *status == napi_ok ? JsRef(env, ref) : JsRef();
  }

  explicit operator bool() const { return ref_ != nullptr; }
  napi_ref get() const { return ref_; }
  napi_env env() const { return env_; }

  // The referenced value, or null if it has been collected (a weak reference).
  napi_value value() const {
    napi_value result = nullptr;
    if (ref_ == nullptr || napi_get_reference_value(env_, ref_, &result) != napi_ok) return nullptr;
    return result;
  }

  // JavaScript thread: deletes the reference now.
  void reset() {
    if (ref_ != nullptr) napi_delete_reference(env_, std::exchange(ref_, nullptr));
  }
  // Gives the raw reference up, for a hand-over to the release channel.
  napi_ref release() { return std::exchange(ref_, nullptr); }
  // The environment is gone and the reference with it: nothing to delete.
  void abandon() { ref_ = nullptr; }

 private:
  napi_env env_ = nullptr;
  napi_ref ref_ = nullptr;
};

}  // namespace zv
