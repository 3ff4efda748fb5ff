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

// For libraries, which cannot know whether the application called init:
// whether the pool exists, and "create it unless it exists". Unlike init, a
// pool that exists already is not an error, and none is built to find out.
JsResult<napi_value> pool_exists(napi_env env, const CallArgs<0>&) {
  return bool_to_js(env, installed_pool() != nullptr);
}

JsResult<napi_value> ensure_pool(napi_env env, const CallArgs<1>& args) {
  ZV_ASSIGN_OR_RETURN(uint32_t requested, uint32_from(env, args[0]));
  if (installed_pool() != nullptr) return bool_to_js(env, false);
  uint32_t threads = requested > 0 ? requested : automatic_thread_count();
  if (threads > kMaxThreads) threads = kMaxThreads;
  auto built = WorkerPool::create(threads);
  if (!built.ok()) return fail(ModuleError(std::move(built).error()));
  // Another environment may have won the race meanwhile; its pool stays.
  std::unique_ptr<WorkerPool> refused = install_pool(std::move(built).value());
  return bool_to_js(env, refused == nullptr);
}

// The two functions sit under a registered symbol on `init`, so that the
// export table stays exactly as it is; the subpath entry zarvik/pool
// presents them.
void attach_pool_functions(napi_env env, napi_value init_function) {
  napi_property_descriptor functions[] = {
      {"exists", nullptr, trampoline<0, pool_exists>, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"ensure", nullptr, trampoline<1, ensure_pool>, nullptr, nullptr, nullptr, napi_default, nullptr},
  };
  attach_under_symbol(env, init_function, "zarvik.pool", functions);
}

}  // namespace

JsResult<napi_value> create_init_function(napi_env env) {
  napi_value function = nullptr;
  napi_status status = napi_create_function(env, "init", NAPI_AUTO_LENGTH, trampoline<1, init>, nullptr, &function);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to create function `init`"));
  attach_pool_functions(env, function);
  return function;
}

}  // namespace zv
