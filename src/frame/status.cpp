#include "status.h"

#include <array>

namespace zv {
namespace {
// Index = napi_status value. Note "DetachableArraybufferExpected" (lower-case
// b) beside "ArrayBufferExpected": the names JavaScript sees are fixed.
constexpr std::array<std::string_view, 23> kStatusNames = {
    "Ok",
    "InvalidArg",
    "ObjectExpected",
    "StringExpected",
    "NameExpected",
    "FunctionExpected",
    "NumberExpected",
    "BooleanExpected",
    "ArrayExpected",
    "GenericFailure",
    "PendingException",
    "Cancelled",
    "EscapeCalledTwice",
    "HandleScopeMismatch",
    "CallbackScopeMismatch",
    "QueueFull",
    "Closing",
    "BigintExpected",
    "DateExpected",
    "ArrayBufferExpected",
    "DetachableArraybufferExpected",
    "WouldDeadlock",
    "NoExternalBuffersAllowed",
};
}  // namespace

int32_t normalize_status(int32_t host_status) {
  if (host_status < 0 || host_status >= static_cast<int32_t>(kStatusNames.size())) return kUnknownStatus;
  return host_status;
}

std::string_view status_name(int32_t status) {
  if (status < 0 || status >= static_cast<int32_t>(kStatusNames.size())) return "Unknown";
  return kStatusNames[static_cast<size_t>(status)];
}

}  // namespace zv
