// Status names as JavaScript sees them in `code`.
#include <gtest/gtest.h>

#include "status.h"

namespace zv {
namespace {

TEST(StatusNames, EveryKnownStatusHasItsName) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, "Ok"},
      {1, "InvalidArg"},
      {3, "StringExpected"},
      {5, "FunctionExpected"},
      {6, "NumberExpected"},
      {8, "ArrayExpected"},
      {9, "GenericFailure"},
      {10, "PendingException"},
      {19, "ArrayBufferExpected"},
      {20, "DetachableArraybufferExpected"},  // lower-case b, as the host spells it
      {21, "WouldDeadlock"},
      {22, "NoExternalBuffersAllowed"},
  };
  for (const auto& [status, name] : cases) {
    EXPECT_EQ(status_name(normalize_status(status)), name) << status;
  }
}

TEST(StatusNames, UnknownHostStatusesBecomeUnknown) {
  for (int32_t status : {23, 24, 100, 1024, -1}) {
    EXPECT_EQ(normalize_status(status), kUnknownStatus) << status;
    EXPECT_EQ(status_name(normalize_status(status)), "Unknown") << status;
  }
}

}  // namespace
}  // namespace zv
