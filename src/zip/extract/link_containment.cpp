// The containment test of the 'inside' link policy (see link_containment.h).
#include "zip/extract/link_containment.h"

#include <vector>

namespace zv::zip {
namespace {

// The parts the system reads in `text`: split on "/", empty and "." dropped.
std::vector<std::string_view> system_parts(std::string_view text) {
  std::vector<std::string_view> parts;
  while (!text.empty()) {
    const size_t slash = text.find('/');
    const std::string_view part = text.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  return parts;
}

}  // namespace

bool link_target_stays_inside(std::string_view base_path, std::string_view output_path, std::string_view target) {
  if (output_path.substr(0, base_path.size()) != base_path) return false;
  const std::vector<std::string_view> target_parts = system_parts(target);
  size_t first_name = 0;
  if (!target.empty() && target.front() == '/') {
    const std::vector<std::string_view> base_parts = system_parts(base_path);
    if (target_parts.size() < base_parts.size()) return false;
    for (size_t i = 0; i < base_parts.size(); ++i) {
      if (target_parts[i] != base_parts[i]) return false;
    }
    first_name = base_parts.size();
  } else {
    // The link's own directory, as parts below the base: the output path
    // without its last part, the link's name.
    std::vector<std::string_view> depth = system_parts(output_path.substr(base_path.size()));
    if (!depth.empty()) depth.pop_back();
    size_t depth_left = depth.size();
    while (first_name < target_parts.size() && target_parts[first_name] == "..") {
      if (depth_left == 0) return false;
      --depth_left;
      ++first_name;
    }
  }
  for (size_t i = first_name; i < target_parts.size(); ++i) {
    if (target_parts[i] == "..") return false;
  }
  return true;
}

}  // namespace zv::zip
