#include "os_error.h"

#include <string>

#include "platform/platform.h"

namespace zv {

std::string os_error_text(int error_number) {
  std::string description = platform::error_description(error_number);
  if (description.empty()) description = "Unknown error " + std::to_string(error_number);
  return description + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace zv
