// Changing the mode of an object through a descriptor, never through a name
// that could be resolved again to something else.
#pragma once

#include <sys/types.h>

namespace zv::zip {

// chmod of the object `fd` refers to; `fd` may be an O_PATH descriptor (which
// fchmod refuses). 0 on success, else -1 with errno set.
int chmod_handle(int fd, mode_t mode);

}  // namespace zv::zip
