// Node-API status codes as the module reports them to JavaScript (`code`).
#pragma once

#include <cstdint>
#include <string_view>

#include <node_api.h>

namespace zv {

// Host statuses outside the known range are kept as this value ("Unknown"),
// so a newer host's codes never index past the name table.
inline constexpr int32_t kUnknownStatus = 1024;

int32_t normalize_status(int32_t host_status);
std::string_view status_name(int32_t status);

}  // namespace zv
