#include "aho_corasick/build_error.h"

namespace zv::aho_corasick {

BuildError BuildError::too_many_states(size_t pattern_bytes, size_t max_states) {
  return BuildError{Kind::TooLarge, "pattern set too large: " + std::to_string(pattern_bytes) +
                                        " pattern bytes exceed the matcher's limit of " +
                                        std::to_string(max_states - 1) + " automaton states"};
}

BuildError BuildError::too_many_table_entries() {
  return BuildError{Kind::TooLarge, "pattern set too large: its automaton needs more than 2^32 table entries"};
}

BuildError BuildError::out_of_memory() {
  return BuildError{Kind::OutOfMemory, "not enough memory to build the matcher for this pattern set"};
}

}  // namespace zv::aho_corasick
