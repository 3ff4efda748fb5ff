// Throughput of the Aho–Corasick matcher on the shared workloads, in MB/s
// (10^6 bytes per second), median of several runs.
//
//   ac_native_bench              all workloads
//   ac_native_bench W3           workloads whose name starts with W3
//   ac_native_bench --build N    build time and memory for N random tokens
//   ac_native_bench W2 none      force a prefilter (none, start, rare, teddy)
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "aho_corasick/matcher.h"
#include "bench_timing.h"
#include "workloads.h"

using zv::aho_corasick::BuildOptions;
using zv::aho_corasick::Matcher;
using namespace zarvik_bench;

namespace {
// ru_maxrss is the process's high-water mark, in KiB on Linux. It never falls, so the difference
// of two calls shows only growth past the earlier peak, not the memory in use.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Set in main before the first build and read by each build() call. The --build mode returns
// before the arguments are examined for a prefilter, so it runs with the defaults.
BuildOptions g_options;

std::unique_ptr<Matcher> build(const std::vector<std::string>& patterns, double* out_seconds) {
  std::vector<std::string_view> views(patterns.begin(), patterns.end());
  double t0 = now_seconds();
  auto built = Matcher::build(views, g_options);
  *out_seconds = now_seconds() - t0;
  if (!built.ok()) {
    std::fprintf(stderr, "build failed: %s\n", built.error().text.c_str());
    std::exit(1);
  }
  return std::move(built).value();
}

// The fixed seed gives the same tokens for the same count, which keeps runs comparable. Lengths
// are 8 plus a draw below 9, so 8 to 16 characters.
int build_scale(size_t count) {
  Rng rng(42);
  std::vector<std::string> tokens;
  tokens.reserve(count);
  const char* alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (size_t i = 0; i < count; ++i) {
    std::string t(8 + rng.below(9), ' ');
    for (char& c : t) c = alphabet[rng.below(36)];
    tokens.push_back(std::move(t));
  }
  // Read after the tokens are made, so that their memory belongs to the baseline and not to the
  // reported growth.
  long before = peak_rss_kib();
  double seconds = 0;
  auto matcher = build(tokens, &seconds);
  long after = peak_rss_kib();
  std::printf("build %zu tokens: %.3f s, peak RSS grew by %.1f MiB, %s\n", count, seconds, (after - before) / 1024.0,
              matcher->describe().c_str());
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--build") == 0) return build_scale(std::strtoull(argv[2], nullptr, 10));
  std::string_view filter = argc > 1 ? argv[1] : "";
  std::string_view forced = argc > 2 ? argv[2] : "";
  // A name that is none of these four leaves the default prefilter in place.
  if (forced == "none") g_options.prefilter = BuildOptions::Prefilter::kNone;
  if (forced == "start") g_options.prefilter = BuildOptions::Prefilter::kStartBytes;
  if (forced == "rare") g_options.prefilter = BuildOptions::Prefilter::kRareBytes;
  if (forced == "teddy") g_options.prefilter = BuildOptions::Prefilter::kTeddy;
  std::vector<Workload> workloads = make_workloads();
  for (const Workload& w : workloads) {
    // With no argument the filter is empty, and every name starts with an empty string, so all
    // workloads run.
    if (!std::string_view(w.name).starts_with(filter)) continue;
    double build_seconds = 0;
    auto matcher = build(w.patterns, &build_seconds);
    if (!w.texts.empty()) {
      size_t matches = 0;
      double seconds = median_seconds(5, [&] {
        // Reset in each of the five runs, so the printed count is that of one pass over the texts.
        matches = 0;
        for (const std::string& t : w.texts) {
          matches += matcher->is_match(reinterpret_cast<const uint8_t*>(t.data()), t.size());
        }
      });
      // Seconds for one pass are spread over its calls: 0.05 s for 1,000,000 texts gives 50
      // ns/call.
      std::printf("%-36s %8.1f ns/call  matches=%zu  build %.1f ms  %s\n", w.name.c_str(),
                  seconds * 1e9 / static_cast<double>(w.texts.size()), matches, build_seconds * 1e3,
                  matcher->describe().c_str());
      continue;
    }
    bool found = false;
    double seconds = median_seconds(
        7, [&] { found = matcher->is_match(reinterpret_cast<const uint8_t*>(w.text.data()), w.text.size()); });
    std::printf("%-36s %8.1f MB/s  match=%d  build %.1f ms  %s\n", w.name.c_str(),
                static_cast<double>(w.text.size()) / seconds / 1e6, found, build_seconds * 1e3,
                matcher->describe().c_str());
  }
  return 0;
}
