#include "os_error.h"

#include <cstring>
#include <string>

namespace zv {
namespace {

// strerror_r comes in two shapes: the XSI one returns int and fills the
// buffer, the GNU one returns a pointer that may or may not be the buffer.
// Overloads on the return type pick whichever this libc provides.
[[maybe_unused]] const char* strerror_text(int status, const char* buffer) { return status == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* strerror_text(const char* text, const char*) { return text; }

}  // namespace

std::string os_error_text(int error_number) {
  char buffer[256] = {};
  const char* text = strerror_text(strerror_r(error_number, buffer, sizeof buffer), buffer);
  std::string description =
      text != nullptr && *text != '\0' ? std::string(text) : "Unknown error " + std::to_string(error_number);
  return description + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace zv
