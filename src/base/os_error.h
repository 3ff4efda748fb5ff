// The text of an errno value, as every error message of the module shows it.
#pragma once

#include <string>
#include <string_view>

namespace zv {

// "No such file or directory (os error 2)"; "Unknown error N (os error N)"
// where the C library has no text for the value.
std::string os_error_text(int error_number);

// The errno's symbolic name as Node's fs errors give it in `code` ("ENOENT",
// "EACCES"); "UNKNOWN" for a value without one here.
std::string_view os_error_name(int error_number);

}  // namespace zv
