// One line per destination for the whole process: extractions whose
// destinations are the same folder, however spelt, or one inside the other,
// run one after another in the order they joined; others run side by side.
//
// The line is native and process-wide, so extractions started from
// different JavaScript environments (worker threads) wait in it too.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zv::zip {

// The folder an extraction into `destination` writes into, as one spelling:
// the real path of its deepest existing folder (links and ".." resolved by
// the system) followed by the rest of its parts, resolved by name. A relative
// destination is taken from the working directory of now.
std::string destination_key(std::string_view destination);

// A place in the line, held from the call that asked for the extraction to
// the end of its work; leaving it (destruction) lets the next one go.
class DestinationTurn {
 public:
  DestinationTurn() = default;
  DestinationTurn(DestinationTurn&& other) noexcept;
  DestinationTurn& operator=(DestinationTurn&& other) noexcept;
  DestinationTurn(const DestinationTurn&) = delete;
  DestinationTurn& operator=(const DestinationTurn&) = delete;
  ~DestinationTurn();

  // Joins the line behind everyone already in it.
  static DestinationTurn join(std::string key);

  // Blocks until no earlier place in the line overlaps this one, asking
  // `give_up` every few milliseconds; false (and the place left) once it
  // says so.
  bool wait(const std::function<bool()>& give_up);
  // Leaves the line now.
  void leave();

 private:
  explicit DestinationTurn(uint64_t id) : id_(id) {}
  uint64_t id_ = 0;  // 0: no place
};

}  // namespace zv::zip
