// errno descriptions from glibc (or musl): the texts every error message of
// the module embeds.
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace zv::platform {
namespace {

// strerror_r comes in two shapes: the XSI one returns int and fills the
// buffer, the GNU one returns a pointer that may or may not be the buffer.
// Overloads on the return type pick whichever this libc provides.
[[maybe_unused]] const char* strerror_text(int status, const char* buffer) { return status == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* strerror_text(const char* text, const char*) { return text; }

}  // namespace

std::string error_description(int error_number) {
  char buffer[256] = {};
  const char* text = strerror_text(strerror_r(error_number, buffer, sizeof buffer), buffer);
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace zv::platform
