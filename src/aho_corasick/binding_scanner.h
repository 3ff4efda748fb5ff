// The scanner class: one leftmost search, or one any-match test, carried
// across the chunks of a stream. Not exported: scanners come only from
// matcher.scanner().
#pragma once

#include <memory>

#include <node_api.h>

#include "aho_corasick/binding_lazy_finder.h"
#include "aho_corasick/matcher.h"
#include "module_error.h"

namespace zv::aho_corasick {

// Defines the class for `env` and keeps its constructor in the environment's
// state; a failure leaves scanner() to report the class missing.
void register_scanner_class(napi_env env);

// A new scanner over a matcher record's automaton and finder.
JsResult<napi_value> new_scanner(napi_env env, std::shared_ptr<const Matcher> matcher,
                                 std::shared_ptr<LazyFinder> finder);

}  // namespace zv::aho_corasick
