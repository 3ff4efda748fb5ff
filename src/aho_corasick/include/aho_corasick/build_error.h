// Why a pattern set could not be built into a matcher or a finder: the kind
// for programs, the text for the caller (the binding's message).
#pragma once

#include <cstddef>
#include <string>

namespace zv::aho_corasick {

struct BuildError {
  enum class Kind {
    TooLarge,     // more states or table entries than the identifiers can number
    OutOfMemory,  // the tables could not be allocated
  };
  Kind kind = Kind::TooLarge;
  std::string text;

  // "pattern set too large: N pattern bytes exceed the matcher's limit of M
  // automaton states", M being `max_states - 1`.
  static BuildError too_many_states(size_t pattern_bytes, size_t max_states);
  // "pattern set too large: its automaton needs more than 2^32 table entries"
  static BuildError too_many_table_entries();
  // "not enough memory to build the matcher for this pattern set"
  static BuildError out_of_memory();
};

}  // namespace zv::aho_corasick
