#include "completion_channel.h"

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
  uint32_t slot;  // where the callback waits in the environment's table
  Outcome outcome;
  std::vector<BorrowedBuffer> buffers;
  std::unique_ptr<PoolJob> job;
  CompletionMessage* next = nullptr;  // the inbox's link
};

namespace {

// Completions go to JavaScript in batches of up to this many entries, with
// up to kStagingBytes of signatures (a larger signature gets a staging area
// of its own size).
constexpr uint32_t kBatchEntries = 1024;
constexpr size_t kStagingBytes = 64 * 1024;
// The control array: [0] the entry being delivered, then three integers per
// entry: the callback's slot, what it receives, the signature's offset.
constexpr size_t kEntryInts = 3;
constexpr int32_t kDeliversFalse = -1;
constexpr int32_t kDeliversTrue = -2;
constexpr int32_t kDeliversError = -3;

// Compiled once per environment. One call delivers a whole batch: a call into
// JavaScript from C++ costs far more than one from JavaScript, and so does a
// Buffer made by the host's C++ interface (its bytes always live outside the
// engine's heap), while a small one made here lives on it. Each signature is
// still a Buffer of its own, with its own ArrayBuffer, as the host's are. What
// the engine offers is taken once, when this is compiled, and the Buffer
// prototype comes from a Buffer the host made, so changes that later code
// makes to globals cannot reach the results.
// Stack traces show it as zarvik/completions.js, below the callback.
// A callback that throws ends the call; the module raises the exception as
// uncaught and calls again from the next entry, so every other callback of
// the batch still runs, in order.
// The tables have no prototype, so no setter or getter that other code puts on
// a prototype ever sees a callback.
constexpr char kDispatcherSource[] = R"js((function (bufferPrototype, bufferFailure) {
  'use strict';
  const callbacks = { __proto__: null };
  const errors = { __proto__: null };
  const construct = Reflect.construct;
  const Bytes = Uint8Array;
  function Signature() {}
  Signature.prototype = bufferPrototype;
  return [callbacks, errors, function deliverCompletions(start, count, control, staging, stagingBytes) {
    for (let index = start; index < count; index++) {
      control[0] = index;
      const at = 1 + 3 * index;
      const slot = control[at];
      const delivers = control[at + 1];
      const callback = callbacks[slot];
      callbacks[slot] = undefined;
      if (delivers >= 0) {
        let signature;
        try {
          const offset = control[at + 2];
          if (delivers <= 64) {
            // Copied here rather than through a view, which would be one
            // more object to collect.
            signature = construct(Bytes, [delivers], Signature);
            for (let byte = 0; byte < delivers; byte++) signature[byte] = stagingBytes[offset + byte];
          } else {
            signature = construct(Bytes, [new Bytes(staging, offset, delivers)], Signature);
          }
        } catch {
          callback(bufferFailure());
          continue;
        }
        callback(null, signature);
      } else if (delivers === -1) {
        callback(null, false);
      } else if (delivers === -2) {
        callback(null, true);
      } else {
        const error = errors[index];
        errors[index] = undefined;
        callback(error);
      }
    }
  }];
})
//# sourceURL=zarvik/completions.js
)js";

}  // namespace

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
  // JavaScript thread: calls finished (their callbacks ran or were dropped).
  void end_calls(uint64_t count) {
    pending_ -= count;
    if (pending_ == 0 && count != 0) napi_unref_threadsafe_function(env_, tsfn_);
  }

  // JavaScript thread: puts `callback` into the table; its slot travels with
  // the call. A slot is taken again only once its completion has been
  // delivered, so a callback that makes new calls never overwrites one
  // still waiting in the batch being delivered.
  JsResult<uint32_t> store_callback(napi_value callback) {
    uint32_t slot;
    if (free_slots_.empty()) {
      slot = next_slot_++;
    } else {
      slot = free_slots_.back();
      free_slots_.pop_back();
    }
    napi_value table = callbacks_.value();
    napi_status status = table == nullptr ? napi_generic_failure : napi_set_element(env_, table, slot, callback);
    if (status != napi_ok) {
      free_slots_.push_back(slot);
      return fail(ModuleError(status, "Failed to create threadsafe function"));
    }
    return slot;
  }
  // JavaScript thread: a call that never reached the pool lets its callback go
  // uncalled.
  void drop_callback(uint32_t slot) {
    napi_value table = callbacks_.value();
    napi_value undefined = nullptr;
    if (table != nullptr && napi_get_undefined(env_, &undefined) == napi_ok) {
      napi_set_element(env_, table, slot, undefined);
    }
    free_slots_.push_back(slot);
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
      // The environment is gone, and with it the callback and the Buffers'
      // references: nothing to call and nothing to give back.
      if (self->gone()) return;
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

  // JavaScript thread: everything delivered so far, oldest first, linked
  // through `next`. The next completion after this finds the inbox empty and
  // sends a new wake-up.
  Message* take_inbox() {
    Message* newest = inbox_.exchange(nullptr, std::memory_order_acquire);
    Message* oldest = nullptr;
    while (newest != nullptr) {
      Message* next = newest->next;
      newest->next = oldest;
      oldest = newest;
      newest = next;
    }
    return oldest;
  }

  ~CompletionChannel() {
    for (Message* head = inbox_.exchange(nullptr); head != nullptr;) {
      Message* next = head->next;
      delete head;  // died with the environment
      head = next;
    }
    // The channel outlives its environment's JavaScript thread (its last
    // share may be a job's): the references died with the environment.
    for (JsRef* ref : {&callbacks_, &errors_, &control_, &staging_, &staging_view_, &dispatcher_}) ref->abandon();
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

  JsResult<Unit> open_javascript_side();
  JsResult<Unit> make_staging(size_t bytes);
  // Delivers up to kBatchEntries messages from `head`; returns the first one
  // left, after freeing the delivered ones.
  Message* deliver_batch(Message* head);

  uint64_t pending_ = 0;  // JavaScript thread only
  std::atomic<Message*> inbox_{nullptr};
  // The JavaScript thread is running callbacks and will look at the inbox
  // again before it stops.
  std::atomic<bool> draining_{false};

  // JavaScript thread only: the callbacks' table and what a batch is
  // delivered through.
  JsRef callbacks_;     // Array: slot -> callback
  JsRef errors_;        // Array: batch entry -> error value
  JsRef control_;       // Int32Array over control_data_
  JsRef staging_;       // ArrayBuffer over staging_data_: the batch's signatures
  JsRef staging_view_;  // Uint8Array over all of it
  JsRef dispatcher_;    // deliverCompletions
  int32_t* control_data_ = nullptr;
  uint8_t* staging_data_ = nullptr;
  size_t staging_bytes_ = 0;
  std::vector<uint32_t> free_slots_;
  uint32_t next_slot_ = 0;
};

namespace {

// A failed call of the callbacks: the exception, or an error standing for
// the failure, becomes the process's uncaught exception. The callbacks'
// caller is long gone, so the host reports it as uncaught. An environment
// that is being terminated (a worker thread stopped with terminate()) can no
// longer run JavaScript at all; its callbacks are dropped like those of an
// environment already gone, instead of ending the whole process.
void raise_uncaught(napi_env env, napi_status status) {
  napi_value exception = nullptr;
  if (status == napi_pending_exception) {
    napi_get_and_clear_last_exception(env, &exception);
  } else {
    exception = ModuleError(status, "Call JavaScript callback failed in threadsafe function").to_js(env);
  }
  napi_fatal_exception(env, exception);
}

napi_value buffer_failure(napi_env env, napi_callback_info) noexcept {
  return ModuleError(napi_generic_failure, "Failed to create napi buffer").to_js(env);
}

}  // namespace

CompletionChannel::Message* CompletionChannel::deliver_batch(Message* head) {
  // Entries, and the staging area for their signatures.
  Message* first = head;
  uint32_t count = 0;
  size_t used = 0;
  napi_value errors = errors_.value();
  for (; head != nullptr && count < kBatchEntries; head = head->next, ++count) {
    int32_t* entry = control_data_ + 1 + kEntryInts * count;
    entry[0] = static_cast<int32_t>(head->slot);
    entry[2] = 0;
    if (auto* signature = std::get_if<OwnedBuffer>(&head->outcome)) {
      if (used + signature->size() > staging_bytes_) {
        if (count != 0) break;  // the next batch
        if (!make_staging(signature->size()).ok()) {
          head->outcome = Outcome(ModuleError(napi_generic_failure, "Failed to create napi buffer"));
        }
      }
    }
    if (auto* signature = std::get_if<OwnedBuffer>(&head->outcome)) {
      std::copy(signature->begin(), signature->end(), staging_data_ + used);
      entry[1] = static_cast<int32_t>(signature->size());
      entry[2] = static_cast<int32_t>(used);
      used += signature->size();
    } else if (const bool* verdict = std::get_if<bool>(&head->outcome)) {
      entry[1] = *verdict ? kDeliversTrue : kDeliversFalse;
    } else {
      entry[1] = kDeliversError;
      napi_value error = std::move(std::get<ModuleError>(head->outcome)).to_js(env_);
      if (errors != nullptr) napi_set_element(env_, errors, count, error);
    }
  }

  napi_value dispatcher = dispatcher_.value();
  napi_value control = control_.value();
  napi_value staging = staging_.value();
  napi_value staging_view = staging_view_.value();
  napi_value undefined = nullptr;
  napi_get_undefined(env_, &undefined);
  if (dispatcher != nullptr && control != nullptr && staging != nullptr && staging_view != nullptr) {
    uint32_t start = 0;
    while (start < count) {
      napi_value argv[5] = {nullptr, nullptr, control, staging, staging_view};
      napi_create_uint32(env_, start, &argv[0]);
      napi_create_uint32(env_, count, &argv[1]);
      control_data_[0] = -1;
      napi_value ignored = nullptr;
      napi_status status = napi_call_function(env_, undefined, dispatcher, 5, argv, &ignored);
      if (status == napi_ok) break;
      int32_t failed = control_data_[0];
      raise_uncaught(env_, status);
      // Went wrong before reaching a callback, or cannot run JavaScript any
      // more: the rest of the batch is dropped with the environment.
      if (status != napi_pending_exception || failed < static_cast<int32_t>(start)) break;
      start = static_cast<uint32_t>(failed) + 1;
    }
  }

  for (uint32_t index = 0; index < count; ++index) {
    Message* message = first;
    first = first->next;
    free_slots_.push_back(message->slot);
    delete message;  // the Buffers' references are deleted directly on this thread
  }
  end_calls(count);
  return head;
}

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
    Message* taken = channel->take_inbox();
    if (taken == nullptr) {
      channel->stop_draining();
      // A completion posted while the flag was still set sent no wake-up.
      if (channel->inbox_.load(std::memory_order_seq_cst) == nullptr) return;
      channel->draining_.store(true, std::memory_order_seq_cst);
      continue;
    }
    while (taken != nullptr) {
      napi_handle_scope scope = nullptr;
      napi_open_handle_scope(env, &scope);
      taken = channel->deliver_batch(taken);
      if (scope != nullptr) napi_close_handle_scope(env, scope);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      channel->stop_draining();
      if (channel->inbox_.load(std::memory_order_seq_cst) != nullptr) channel->signal();
      return;
    }
  }
}

JsResult<Unit> CompletionChannel::make_staging(size_t bytes) {
  napi_value buffer = nullptr;
  void* data = nullptr;
  napi_status status = napi_create_arraybuffer(env_, bytes, &data, &buffer);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to create threadsafe function"));
  napi_value view = nullptr;
  status = napi_create_typedarray(env_, napi_uint8_array, bytes, buffer, 0, &view);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to create threadsafe function"));
  JsRef ref = JsRef::strong(env_, buffer, &status);
  if (!ref) return fail(ModuleError(status, "Failed to create threadsafe function"));
  JsRef view_ref = JsRef::strong(env_, view, &status);
  if (!view_ref) return fail(ModuleError(status, "Failed to create threadsafe function"));
  staging_ = std::move(ref);
  staging_view_ = std::move(view_ref);
  staging_data_ = static_cast<uint8_t*>(data);
  staging_bytes_ = bytes;
  return Unit{};
}

JsResult<Unit> CompletionChannel::open_javascript_side() {
  auto failed = [](napi_status status) { return ModuleError(status, "Failed to create threadsafe function"); };
  auto keep = [&](JsRef& ref, napi_value value) -> JsResult<Unit> {
    napi_status status = napi_ok;
    ref = JsRef::strong(env_, value, &status);
    if (!ref) return fail(failed(status));
    return Unit{};
  };
  napi_value control_buffer = nullptr;
  void* control_data = nullptr;
  napi_status status =
      napi_create_arraybuffer(env_, sizeof(int32_t) * (1 + kEntryInts * kBatchEntries), &control_data, &control_buffer);
  napi_value control = nullptr;
  if (status == napi_ok) {
    status =
        napi_create_typedarray(env_, napi_int32_array, 1 + kEntryInts * kBatchEntries, control_buffer, 0, &control);
  }
  // The prototype of the host's own Buffers.
  napi_value sample = nullptr;
  napi_value prototype = nullptr;
  void* sample_data = nullptr;
  if (status == napi_ok) status = napi_create_buffer(env_, 0, &sample_data, &sample);
  if (status == napi_ok) status = napi_get_prototype(env_, sample, &prototype);
  napi_value failure = nullptr;
  if (status == napi_ok) {
    status = napi_create_function(env_, "bufferFailure", NAPI_AUTO_LENGTH, buffer_failure, nullptr, &failure);
  }
  napi_value source = nullptr;
  if (status == napi_ok) {
    status = napi_create_string_utf8(env_, kDispatcherSource, sizeof kDispatcherSource - 1, &source);
  }
  napi_value factory = nullptr;
  if (status == napi_ok) status = napi_run_script(env_, source, &factory);
  napi_value made = nullptr;
  if (status == napi_ok) {
    napi_value undefined = nullptr;
    napi_get_undefined(env_, &undefined);
    napi_value argv[2] = {prototype, failure};
    status = napi_call_function(env_, undefined, factory, 2, argv, &made);
  }
  napi_value callbacks = nullptr;
  napi_value errors = nullptr;
  napi_value dispatcher = nullptr;
  if (status == napi_ok) status = napi_get_element(env_, made, 0, &callbacks);
  if (status == napi_ok) status = napi_get_element(env_, made, 1, &errors);
  if (status == napi_ok) status = napi_get_element(env_, made, 2, &dispatcher);
  if (status != napi_ok) return fail(failed(status));
  ZV_TRY(keep(callbacks_, callbacks));
  ZV_TRY(keep(errors_, errors));
  ZV_TRY(keep(control_, control));
  ZV_TRY(keep(dispatcher_, dispatcher));
  control_data_ = static_cast<int32_t*>(control_data);
  return make_staging(kStagingBytes);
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
  ZV_TRY(channel->open_javascript_side());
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
  ZV_ASSIGN_OR_RETURN(uint32_t slot, channel->store_callback(callback));
  if (auto begun = channel->begin_call(); !begun.ok()) {
    channel->drop_callback(slot);
    return fail(std::move(begun).error());
  }
  return CompletionHandle(std::move(channel), new CompletionMessage{slot, Outcome(false), {}, nullptr});
}

CompletionHandle::CompletionHandle(CompletionHandle&& other) noexcept
    : channel_(std::move(other.channel_)), message_(std::exchange(other.message_, nullptr)) {}

CompletionHandle::~CompletionHandle() {
  if (channel_ == nullptr || message_ == nullptr) return;
  if (on_javascript_thread(channel_->env())) {
    // Never delivered (queueing failed): the callback is released uncalled.
    std::unique_ptr<CompletionMessage> message(std::exchange(message_, nullptr));
    channel_->drop_callback(message->slot);
    channel_->end_calls(1);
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
