// Conversions between JavaScript values and native values at the boundary.
// Everything here runs on the JavaScript thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <node_api.h>

#include "js_ref.h"
#include "module_error.h"
#include "value_shape.h"

namespace zv {

class ReleaseChannel;

// A Buffer argument held by reference and read in place. The reference keeps
// the JavaScript Buffer alive; dropping this value gives it back (directly on
// the JavaScript thread, through the environment's release channel elsewhere).
class BorrowedBuffer {
 public:
  BorrowedBuffer() = default;
  BorrowedBuffer(std::shared_ptr<ReleaseChannel> channel, napi_ref ref, const uint8_t* data, size_t size);
  BorrowedBuffer(BorrowedBuffer&& other) noexcept;
  BorrowedBuffer& operator=(BorrowedBuffer&& other) noexcept;
  BorrowedBuffer(const BorrowedBuffer&) = delete;
  BorrowedBuffer& operator=(const BorrowedBuffer&) = delete;
  ~BorrowedBuffer();

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  std::span<const uint8_t> bytes() const { return {data_, size_}; }

  // Gives the reference back now (any thread).
  void release();

 private:
  std::shared_ptr<ReleaseChannel> channel_;
  JsRef ref_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Bytes the module produced, handed to JavaScript as a new Buffer.
using OwnedBuffer = std::vector<uint8_t>;

// A Buffer argument of an asynchronous call. Small ones are copied at the call
// (a copy of a few KiB costs less than taking a reference and giving it back
// from the pool thread later, and the caller may change or reuse its Buffer as
// soon as the call returns); larger ones are borrowed and read in place, and
// the caller must leave them unchanged until the callback has run.
class InputBytes {
 public:
  InputBytes() = default;
  explicit InputBytes(OwnedBuffer copy) : copy_(std::move(copy)) {}
  explicit InputBytes(BorrowedBuffer borrowed) : borrowed_(std::move(borrowed)), is_borrowed_(true) {}

  const uint8_t* data() const { return is_borrowed_ ? borrowed_.data() : copy_.data(); }
  size_t size() const { return is_borrowed_ ? borrowed_.size() : copy_.size(); }
  std::span<const uint8_t> bytes() const { return {data(), size()}; }
  // True when the bytes are the caller's own memory: read them only while
  // the caller's environment lives.
  bool borrowed() const { return is_borrowed_; }
  // The reference of a borrowed input, to be given back (empty for a copy).
  BorrowedBuffer take_borrowed() { return std::move(borrowed_); }
  // The copied bytes, moved out (empty for a borrowed input).
  OwnedBuffer take_copy() { return std::move(copy_); }

 private:
  OwnedBuffer copy_;
  BorrowedBuffer borrowed_;
  bool is_borrowed_ = false;
};

// How many bytes one asynchronous call copies at most, over all its Buffer
// arguments; the rest are borrowed.
inline constexpr size_t kCopiedInputLimit = 8 * 1024;

// The type name of napi_typeof's answer ("Undefined", "Number", ...).
std::string_view type_name(napi_valuetype type);

// Describes a rejected value for the text-conversion message, in a form that
// never carries a long string or binary data (value_shape.h).
JsResult<std::string> describe_value(napi_env env, napi_value value);

JsResult<std::string> text_from(napi_env env, napi_value value);
JsResult<uint32_t> uint32_from(napi_env env, napi_value value);
JsResult<BorrowedBuffer> borrowed_buffer_from(napi_env env, napi_value value);
JsResult<std::vector<BorrowedBuffer>> buffer_list_from(napi_env env, napi_value value);
// The input forms of the two above: copies while `copy_budget` lasts (and
// takes what it copies from it), borrowed beyond. Failures are exactly those
// of the borrowed forms.
JsResult<InputBytes> input_bytes_from(napi_env env, napi_value value, size_t& copy_budget);
JsResult<std::vector<InputBytes>> input_list_from(napi_env env, napi_value value, size_t& copy_budget);
JsResult<std::vector<std::string>> text_list_from(napi_env env, napi_value value);

// A string-valued enum: the index of the member whose name equals the text.
JsResult<size_t> enum_from(napi_env env, napi_value value, std::string_view enum_name,
                           std::span<const std::string_view> members);

JsResult<napi_value> undefined_to_js(napi_env env);
JsResult<napi_value> null_to_js(napi_env env);
JsResult<napi_value> bool_to_js(napi_env env, bool value);
JsResult<napi_value> number_to_js(napi_env env, double value);
JsResult<napi_value> string_to_js(napi_env env, std::string_view text);
JsResult<napi_value> buffer_to_js(napi_env env, OwnedBuffer bytes);

// Sets `object[key] = value`; gives back `object`.
JsResult<napi_value> set_property(napi_env env, napi_value object, const char* key, napi_value value);

// Defines `functions` on a new object stored on `target` under the registered
// symbol Symbol.for(`symbol_name`): additions that stay out of an export
// table's enumeration. Best effort: on any failure nothing is attached.
void attach_under_symbol(napi_env env, napi_value target, const char* symbol_name,
                         std::span<const napi_property_descriptor> functions);

}  // namespace zv
