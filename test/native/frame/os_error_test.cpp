// errno texts as every error message of the module shows them.
#include "os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace zv {
namespace {

TEST(OsErrorText, TextThenNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(OsErrorText, ValueWithoutText) {
  const std::string text = os_error_text(123456);
  EXPECT_NE(text.find("123456"), std::string::npos);
  EXPECT_TRUE(text.ends_with(" (os error 123456)")) << text;
}

}  // namespace
}  // namespace zv
