#include "zip/extract/extraction_settings.h"

#include <unistd.h>

#include <atomic>

namespace zv::zip {
namespace {

constexpr uint64_t kDefaultMemoryBytes = uint64_t{1} << 30;

uint32_t online_processors() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online <= 0) return 1;
  return online > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(online);
}

// Zero until first read or set: the default is then filled in.
std::atomic<uint32_t> g_threads{0};
std::atomic<uint64_t> g_memory_bytes{0};

}  // namespace

ExtractionSettings default_extraction_settings() { return {online_processors(), kDefaultMemoryBytes}; }

ExtractionSettings extraction_settings() {
  ExtractionSettings settings{g_threads.load(std::memory_order_relaxed),
                              g_memory_bytes.load(std::memory_order_relaxed)};
  if (settings.threads == 0 || settings.memory_bytes == 0) {
    const ExtractionSettings defaults = default_extraction_settings();
    uint32_t no_threads = 0;
    uint64_t no_memory = 0;
    g_threads.compare_exchange_strong(no_threads, defaults.threads, std::memory_order_relaxed);
    g_memory_bytes.compare_exchange_strong(no_memory, defaults.memory_bytes, std::memory_order_relaxed);
    settings = {g_threads.load(std::memory_order_relaxed), g_memory_bytes.load(std::memory_order_relaxed)};
  }
  return settings;
}

void set_extraction_settings(ExtractionSettings settings) {
  g_threads.store(settings.threads, std::memory_order_relaxed);
  g_memory_bytes.store(settings.memory_bytes, std::memory_order_relaxed);
}

}  // namespace zv::zip
