// Whether a symbolic link an entry asks for would lead somewhere inside the
// destination (the 'inside' link policy, extraction_options.h).
//
// The question is put to the place the walk really reached for the link,
// through its handles: `output_path` is the path the walker kept alongside
// them, the canonical base followed by the real directories it descended
// into (a link met on the way restarts it at the base with that link's
// target), never the entry's name read as a path. Nothing on disk is
// resolved again by name.
//
// The target is read as the system will read it, on "/" alone. An absolute
// target must begin with the base's own parts. A relative one may climb with
// leading ".." from the link's real directory as far as the base, no
// further; a ".." after a name is refused, since the system would apply it
// to whatever that name is by then (a link elsewhere climbs from there).
// Every link an extraction makes under this policy passes the same test, so
// a chain of them stays inside too.
#pragma once

#include <string_view>

namespace zv::zip {

// `base_path` is the canonical destination; `output_path` is where the link
// would be made (it begins with base_path).
bool link_target_stays_inside(std::string_view base_path, std::string_view output_path, std::string_view target);

}  // namespace zv::zip
