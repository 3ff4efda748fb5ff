// How a pattern set that could not be built reaches JavaScript: the one
// conversion of a BuildError, for the AhoCorasick factory and for the finder
// its searches build on first use.
#pragma once

#include "aho_corasick/build_error.h"
#include "module_error.h"

namespace zv::aho_corasick {

// Code "GenericFailure", message the error's text.
inline ModuleError module_error_from(const BuildError& error) { return ModuleError(napi_generic_failure, error.text); }

}  // namespace zv::aho_corasick
