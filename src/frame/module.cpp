// The entry point: called once for every JavaScript environment (the main
// thread and each worker thread) that loads the module.
#include <node_api.h>

#include <atomic>
#include <thread>

#include "aho_corasick/binding.h"
#include "class_frame.h"
#include "convert.h"
#include "env_state.h"
#include "init.h"
#include "module_error.h"
#include "pool.h"
#include "release_channel.h"
#include "signatures/binding.h"
#include "signatures/binding_algorithm.h"
#include "zip/binding.h"

namespace zv {
namespace {

std::atomic<uint32_t> g_registrations{0};
std::atomic<bool> g_first_registration_done{false};

void set_export(napi_env env, napi_value exports, const char* name, JsResult<napi_value> value) {
  if (!value.ok()) {
    std::move(value).error().throw_in(env);
    return;
  }
  napi_status status = napi_set_named_property(env, exports, name, value.value());
  if (status != napi_ok) ModuleError(status, std::string("Failed to register export `") + name + "`").throw_in(env);
}

#ifdef ZARVIK_TEST_HOOKS
// Test builds only: counters for leak tests, under a symbol on `init` so that
// the export table (the entry's keys, each class's enumerable members) is
// the same in every build.
void attach_test_hooks(napi_env env, napi_value exports) {
  napi_value init = nullptr;
  if (napi_get_named_property(env, exports, "init", &init) != napi_ok) return;
  napi_property_descriptor counters[] = {
      {"liveRecords", nullptr,
       [](napi_env env, napi_callback_info) noexcept -> napi_value {
         napi_value count = nullptr;
         napi_create_double(env, static_cast<double>(NativeRecord::live_count()), &count);
         return count;
       },
       nullptr, nullptr, nullptr, napi_default, nullptr},
      {"jobsInFlight", nullptr,
       [](napi_env env, napi_callback_info) noexcept -> napi_value {
         napi_value count = nullptr;
         WorkerPool* pool = installed_pool();
         napi_create_double(env, pool == nullptr ? 0.0 : static_cast<double>(pool->jobs_in_flight()), &count);
         return count;
       },
       nullptr, nullptr, nullptr, napi_default, nullptr},
      {"setDecodeAhead", nullptr,
       [](napi_env env, napi_callback_info info) noexcept -> napi_value {
         size_t argc = 1;
         napi_value arg = nullptr;
         bool enabled = true;
         if (napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr) == napi_ok && argc == 1) {
           (void)napi_get_value_bool(env, arg, &enabled);
         }
         zip::set_decode_ahead_enabled(enabled);
         return nullptr;
       },
       nullptr, nullptr, nullptr, napi_default, nullptr},
      {"filesWrittenByThreads", nullptr,
       [](napi_env env, napi_callback_info) noexcept -> napi_value {
         napi_value count = nullptr;
         napi_create_double(env, zip::files_written_by_threads_count(), &count);
         return count;
       },
       nullptr, nullptr, nullptr, napi_default, nullptr},
      {"entriesDecodedAhead", nullptr,
       [](napi_env env, napi_callback_info) noexcept -> napi_value {
         napi_value count = nullptr;
         napi_create_double(env, zip::entries_decoded_ahead_count(), &count);
         return count;
       },
       nullptr, nullptr, nullptr, napi_default, nullptr},
      {"setParallelWriters", nullptr,
       [](napi_env env, napi_callback_info info) noexcept -> napi_value {
         // "off", "auto" (the default) or "always" (small archives too).
         size_t argc = 1;
         napi_value arg = nullptr;
         char mode[8] = "auto";
         size_t length = 0;
         if (napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr) == napi_ok && argc == 1) {
           (void)napi_get_value_string_utf8(env, arg, mode, sizeof mode, &length);
         }
         zip::set_parallel_writers_by_name(std::string_view(mode));
         return nullptr;
       },
       nullptr, nullptr, nullptr, napi_default, nullptr},
  };
  attach_under_symbol(env, init, "zarvik.testHooks", counters);
}
#endif

napi_value register_module(napi_env env, napi_value exports) noexcept {
  // Two environments must never set up process-wide state at once: later
  // registrations wait until the first one has finished.
  if (g_registrations.fetch_add(1, std::memory_order_acq_rel) != 0) {
    while (!g_first_registration_done.load(std::memory_order_acquire)) std::this_thread::yield();
  }
  auto* state = new EnvState();
  if (napi_status status = napi_set_instance_data(
          env, state, [](napi_env, void* data, void*) { delete static_cast<EnvState*>(data); }, nullptr);
      status != napi_ok) {
    delete state;
    state = nullptr;
    ModuleError(status, "Failed to set the environment's instance data").throw_in(env);
  }

  set_export(env, exports, "SignatureAlgorithmIdentifier", signatures::create_algorithm_enum(env));
  set_export(env, exports, "init", create_init_function(env));
  zip::register_class(env, exports);
  aho_corasick::register_class(env, exports);
  signatures::register_signer_class(env, exports);
  signatures::register_verifier_class(env, exports);

  // Every environment gets its own channel for giving Buffer references back
  // from pool threads: a reference belongs to one environment and may only be
  // released on that environment's thread.
  if (state != nullptr) {
    auto lifetime = create_env_lifetime(env);
    if (lifetime.ok()) {
      state->lifetime = std::move(lifetime).value();
    } else {
      std::move(lifetime).error().throw_in(env);
    }
    auto channel = ReleaseChannel::create(env);
    if (channel.ok()) {
      state->release = std::move(channel).value();
    } else {
      std::move(channel).error().throw_in(env);
    }
  }
#ifdef ZARVIK_TEST_HOOKS
  attach_test_hooks(env, exports);
#endif
  mark_javascript_thread(env);
  g_first_registration_done.store(true, std::memory_order_release);
  return exports;
}

}  // namespace
}  // namespace zv

NAPI_MODULE_INIT() { return zv::register_module(env, exports); }
