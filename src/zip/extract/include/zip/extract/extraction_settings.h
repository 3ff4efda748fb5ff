// The settings every extraction in the process shares: how many threads
// write files and decode ahead (worker_threads.h) and how many run
// background calls, and how much memory decoded buffers and decoder states
// may hold in all. Plain atomics, read where they are used, so a change
// applies to what starts after it.
#pragma once

#include <cstdint>

namespace zv::zip {

struct ExtractionSettings {
  uint32_t threads = 0;
  uint64_t memory_bytes = 0;
};

// One thread per online processor, and 1 GiB (extraction-budget.md says
// why).
ExtractionSettings default_extraction_settings();
ExtractionSettings extraction_settings();
// Both are positive; the caller checked them.
void set_extraction_settings(ExtractionSettings settings);

}  // namespace zv::zip
