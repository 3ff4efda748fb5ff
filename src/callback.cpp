#include "callback.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "env_state.h"
#include "js_ref.h"
#include "pool.h"
#include "release_channel.h"
#include "threadsafe_channel.h"

namespace zv {

// One completion on its way to the JavaScript thread, allocated there with
// the call and freed there after the callback.
struct CompletionMessage {
  JsRef callback;
  Outcome outcome;
  std::vector<BorrowedBuffer> buffers;
  std::unique_ptr<PoolJob> job;
  CompletionMessage* next = nullptr;  // the inbox's link
};

// The per-environment thread-safe function and the state around it.
class CompletionChannel final : public ThreadsafeChannel {
 public:
  static JsResult<std::shared_ptr<CompletionChannel>> for_env(napi_env env);

  // JavaScript thread: one more pending call; the first one references the
  // function so that the event loop stays alive until its callback has run.
  JsResult<Unit> begin_call() {
    if (pending_++ == 0) {
      napi_status status = napi_ref_threadsafe_function(env_, tsfn_);
      if (status != napi_ok) {
        --pending_;
        return fail(ModuleError(status, "Failed to create threadsafe function"));
      }
    }
    return Unit{};
  }
  // JavaScript thread: a call finished (its callback ran or was dropped).
  void end_call() {
    if (--pending_ == 0) napi_unref_threadsafe_function(env_, tsfn_);
  }

  using Message = CompletionMessage;

  // Any thread. Completions collect in a lock-free inbox (a stack the
  // JavaScript thread takes whole), and only the one that finds it empty
  // wakes the JavaScript thread, which then runs every callback waiting
  // there: under load one hand-over serves many completions, and workers
  // never queue behind each other or behind the JavaScript thread. No wake-up
  // is sent while the JavaScript thread is running callbacks (it looks again
  // before it stops), and a pool thread with more cheap jobs to run puts the
  // wake-up off for a while (defer_after_job), so that it carries several
  // completions.
  // `self` is taken by value on purpose: the caller's pointer may live in a
  // job that the JavaScript thread frees as soon as the message is in the inbox.
  // NOLINTNEXTLINE(performance-unnecessary-value-param)
  static void post(std::shared_ptr<CompletionChannel> self, std::unique_ptr<Message> message) {
    {
      std::shared_lock guard(self->lock_);
      if (self->gone()) {
        // The environment is gone, and with it the callback and the Buffers'
        // references: nothing to call and nothing to give back.
        message->callback.abandon();
        return;
      }
      Message* item = message.release();
      Message* head = self->inbox_.load(std::memory_order_relaxed);
      do {
        item->next = head;
      } while (!self->inbox_.compare_exchange_weak(head, item, std::memory_order_seq_cst, std::memory_order_relaxed));
      if (head != nullptr) return;                                  // a wake-up for the inbox is already on its way
      if (self->draining_.load(std::memory_order_seq_cst)) return;  // the JavaScript thread will look again
    }
    DeferredTask task{[](void* context) noexcept { static_cast<CompletionChannel*>(context)->signal(); }, self};
    if (defer_after_job(task)) return;
    self->signal();
  }

  // Any thread: wakes the JavaScript thread to empty the inbox.
  void signal() {
    hand_over(nullptr, "CompletionChannel::signal", "handing a completion to the JavaScript thread failed");
  }

  // JavaScript thread: everything delivered so far, oldest first. The next
  // completion after this finds the inbox empty and sends a new wake-up.
  std::vector<std::unique_ptr<Message>> take_inbox() {
    Message* head = inbox_.exchange(nullptr, std::memory_order_acquire);
    std::vector<std::unique_ptr<Message>> taken;
    for (; head != nullptr; head = head->next) taken.emplace_back(head);
    std::reverse(taken.begin(), taken.end());
    return taken;
  }

  ~CompletionChannel() {
    for (Message* head = inbox_.exchange(nullptr); head != nullptr;) {
      Message* next = head->next;
      head->callback.abandon();  // died with the environment
      delete head;
      head = next;
    }
  }

  static void call_js(napi_env env, napi_value, void* context, void* data) noexcept;

  // JavaScript thread: clears the flag before the inbox is looked at once
  // more. The store must be visible before that load, or a completion posted
  // in between sees the flag still set, sends no wake-up, and is never run.
  // A sequentially consistent store and load order them in the language, and
  // on hardware (stlr then ldar); the fence makes it hold under qemu-user on
  // x86 hosts too, which translates that pair without a store-load barrier
  // (observed: the store-buffering outcome in about 4% of trials). The test
  // suite runs there, and a lost completion hangs the caller.
  void stop_draining() {
    draining_.store(false, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }

 private:
  explicit CompletionChannel(napi_env env) : ThreadsafeChannel(env) {}

  uint64_t pending_ = 0;  // JavaScript thread only
  std::atomic<Message*> inbox_{nullptr};
  // The JavaScript thread is running callbacks and will look at the inbox
  // again before it stops.
  std::atomic<bool> draining_{false};
};

namespace {

void run_callback(napi_env env, CompletionChannel::Message& message) {
  napi_value callback = message.callback.value();
  if (callback == nullptr) return;
  napi_value undefined = nullptr;
  napi_get_undefined(env, &undefined);

  napi_status status;
  if (auto* error = std::get_if<ModuleError>(&message.outcome)) {
    napi_value argv[1] = {std::move(*error).to_js(env)};
    status = napi_call_function(env, undefined, callback, 1, argv, nullptr);
  } else {
    JsResult<napi_value> value = std::holds_alternative<bool>(message.outcome)
                                     ? bool_to_js(env, std::get<bool>(message.outcome))
                                     : buffer_to_js(env, std::move(std::get<OwnedBuffer>(message.outcome)));
    if (value.ok()) {
      napi_value argv[2] = {nullptr, value.value()};
      napi_get_null(env, &argv[0]);
      napi_value ignored = nullptr;
      status = napi_call_function(env, undefined, callback, 2, argv, &ignored);
    } else {
      napi_value argv[1] = {std::move(value).error().to_js(env)};
      status = napi_call_function(env, undefined, callback, 1, argv, nullptr);
    }
  }

  if (status == napi_ok) return;
  napi_value exception = nullptr;
  if (status == napi_pending_exception) {
    napi_get_and_clear_last_exception(env, &exception);
  } else {
    napi_value code = nullptr;
    napi_value text = nullptr;
    std::string_view name = status_name(normalize_status(status));
    napi_create_string_utf8(env, name.data(), name.size(), &code);
    napi_create_string_utf8(env, "Call JavaScript callback failed in threadsafe function", NAPI_AUTO_LENGTH, &text);
    napi_create_error(env, code, text, &exception);
  }
  // The callback's caller is long gone: the host reports it as uncaught. An
  // environment that is being terminated (a worker thread stopped with
  // terminate()) can no longer run JavaScript at all; its callbacks are
  // dropped like those of an environment already gone, instead of ending the
  // whole process.
  napi_fatal_exception(env, exception);
}

}  // namespace

void CompletionChannel::call_js(napi_env env, napi_value, void* context, void*) noexcept {
  // Teardown: the references die with the environment, and the channel may
  // already be gone with it, so nothing here is touched.
  if (env == nullptr || context == nullptr) return;
  auto* channel = static_cast<CompletionChannel*>(context);
  // Completions that arrive while callbacks run are taken in the same turn,
  // for up to a millisecond; after that the event loop gets its turn first.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
  channel->draining_.store(true, std::memory_order_seq_cst);
  for (;;) {
    std::vector<std::unique_ptr<Message>> taken = channel->take_inbox();
    if (taken.empty()) {
      channel->stop_draining();
      // A completion posted while the flag was still set sent no wake-up.
      if (channel->inbox_.load(std::memory_order_seq_cst) == nullptr) return;
      channel->draining_.store(true, std::memory_order_seq_cst);
      continue;
    }
    for (std::unique_ptr<Message>& message : taken) {
      napi_handle_scope scope = nullptr;
      napi_open_handle_scope(env, &scope);
      run_callback(env, *message);
      message->callback.reset();
      message->buffers.clear();  // on this thread the references are deleted directly
      if (scope != nullptr) napi_close_handle_scope(env, scope);
      channel->end_call();
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      channel->stop_draining();
      if (channel->inbox_.load(std::memory_order_seq_cst) != nullptr) channel->signal();
      return;
    }
  }
}

JsResult<std::shared_ptr<CompletionChannel>> CompletionChannel::for_env(napi_env env) {
  EnvState* state = env_state(env);
  if (state == nullptr)
    return fail(ModuleError("Failed to create threadsafe function: the environment has no module state"));
  if (state->completion != nullptr) return state->completion;

  static char kResourceName[] = "zarvik.completion";
  napi_value name = nullptr;
  napi_status status = node_api_create_external_string_latin1(env, kResourceName, sizeof kResourceName - 1, nullptr,
                                                              nullptr, &name, nullptr);
  if (status != napi_ok) {
    return fail(ModuleError(status, "Failed to create the resource name of the threadsafe function"));
  }
  std::shared_ptr<CompletionChannel> channel(new CompletionChannel(env));
  status = open(channel, name, channel.get(), &CompletionChannel::call_js);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to create threadsafe function"));
  // Idle until a call is pending.
  napi_unref_threadsafe_function(env, channel->tsfn_);
  state->completion = channel;
  return channel;
}

JsResult<CompletionHandle> create_completion(napi_env env, napi_value callback) {
  napi_valuetype type = napi_undefined;
  napi_status status = napi_typeof(env, callback, &type);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to create threadsafe function"));
  if (type != napi_function) return fail(ModuleError(napi_function_expected, "Failed to create threadsafe function"));
  ZV_ASSIGN_OR_RETURN(std::shared_ptr<CompletionChannel> channel, CompletionChannel::for_env(env));
  JsRef ref = JsRef::strong(env, callback, &status);
  if (!ref) return fail(ModuleError(status, "Failed to create threadsafe function"));
  ZV_TRY(channel->begin_call());
  return CompletionHandle(std::move(channel), new CompletionMessage{std::move(ref), Outcome(false), {}, nullptr});
}

CompletionHandle::CompletionHandle(CompletionHandle&& other) noexcept
    : channel_(std::move(other.channel_)), message_(std::exchange(other.message_, nullptr)) {}

CompletionHandle::~CompletionHandle() {
  if (channel_ == nullptr || message_ == nullptr) return;
  if (on_javascript_thread(channel_->env())) {
    // Never delivered (queueing failed): the callback is released uncalled.
    delete std::exchange(message_, nullptr);
    channel_->end_call();
    return;
  }
  // A job dropped without delivering is a defect; the callback must still be
  // released on its own thread, so hand it over with an error outcome.
  deliver(Outcome(ModuleError("Unspecified")), {});
}

void CompletionHandle::deliver(Outcome outcome, std::vector<BorrowedBuffer> buffers, std::unique_ptr<PoolJob> job) {
  if (channel_ == nullptr || message_ == nullptr) return;
  std::unique_ptr<CompletionMessage> message(std::exchange(message_, nullptr));
  message->outcome = std::move(outcome);
  message->buffers = std::move(buffers);
  message->job = std::move(job);
  // From here on nothing of this handle is touched: it may belong to `job`,
  // which the JavaScript thread may free as soon as the message is posted.
  CompletionChannel::post(std::move(channel_), std::move(message));
}

}  // namespace zv
