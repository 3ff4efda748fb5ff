// init(threads): builds the worker pool once per process.
#include "init.h"

#include "convert.h"
#include "pool.h"
#include "trampoline.h"

namespace zv {
namespace {

JsResult<napi_value> init(napi_env env, const CallArgs<1>& args) {
  // The argument is converted before anything else, so a bad argument is
  // reported as such even when a pool already exists.
  ZV_ASSIGN_OR_RETURN(uint32_t requested, uint32_from(env, args[0]));
  uint32_t threads = requested > 0 ? requested : automatic_thread_count();
  if (threads > kMaxThreads) threads = kMaxThreads;
  auto built = WorkerPool::create(threads);
  if (!built.ok()) return fail(ModuleError(std::move(built).error()));
  if (std::unique_ptr<WorkerPool> refused = install_pool(std::move(built).value())) {
    return fail(ModuleError("zarvik is already initialized"));  // `refused` tells its threads to exit
  }
  return undefined_to_js(env);
}

}  // namespace

JsResult<napi_value> create_init_function(napi_env env) {
  napi_value function = nullptr;
  napi_status status = napi_create_function(env, "init", NAPI_AUTO_LENGTH, trampoline<1, init>, nullptr, &function);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to create function `init`"));
  return function;
}

}  // namespace zv
