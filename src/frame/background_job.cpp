#include "background_job.h"

#include <utility>

namespace zv {

class BackgroundJob::Step final : public ExecutorTask {
 public:
  explicit Step(std::shared_ptr<BackgroundJob> job) : job_(std::move(job)) {}
  void run() noexcept override {
    if (job_->environment_alive()) {
      job_->step();
    } else {
      job_->step_skipped();
    }
  }
  void cancelled() noexcept override { job_->step_skipped(); }

 private:
  std::shared_ptr<BackgroundJob> job_;
};

JsResult<Unit> BackgroundJob::open_channel(napi_env env, const std::shared_ptr<BackgroundJob>& job, const char* name,
                                           bool hold_loop) {
  napi_value resource_name = nullptr;
  napi_status status = napi_create_string_utf8(env, name, NAPI_AUTO_LENGTH, &resource_name);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to create napi string"));
  status = open(job, resource_name, job.get(), &call_js);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to create threadsafe function"));
  job->self_ = job;
  job->weak_self_ = job;
  if (!hold_loop) job->set_referenced(false);
  return Unit{};
}

uint64_t BackgroundJob::schedule_step() {
  // A step holds the job by a reference of its own.
  std::shared_ptr<BackgroundJob> job = weak_self_.lock();
  if (!job) return 0;
  return executor_.submit(std::make_shared<Step>(std::move(job)));
}

void BackgroundJob::finalised(napi_env env) {
  channel_finalised(env);
  // The caller of finalised() holds the job until it returns.
  self_.reset();
}

void BackgroundJob::call_js(napi_env env, napi_value, void* context, void* data) noexcept {
  // At teardown the host calls what was still queued without an environment.
  if (env == nullptr) return;
  static_cast<BackgroundJob*>(context)->delivered(env, data);
}

}  // namespace zv
