// The same workloads through Hyperscan (literal mode, first match only), as
// a control for the matcher's figures.
#include <hs/hs.h>

#include <cstdio>
#include <string_view>

#include "bench_timing.h"
#include "workloads.h"

using namespace zarvik_bench;

namespace {
// A nonzero return tells Hyperscan to stop scanning; hs_scan then returns HS_SCAN_TERMINATED,
// which Compiled::scan takes as a match.
int stop_at_first(unsigned, unsigned long long, unsigned long long, unsigned, void*) { return 1; }

// Owns the database and its scratch space and frees both. A copy would free them twice, so it is
// passed by reference. After a failed compile the pointers may still be null, which both free
// functions accept.
struct Compiled {
  hs_database_t* db = nullptr;
  hs_scratch_t* scratch = nullptr;
  ~Compiled() {
    hs_free_scratch(scratch);
    hs_free_database(db);
  }
  bool scan(const std::string& text) const {
    return hs_scan(db, text.data(), static_cast<unsigned>(text.size()), 0, scratch, stop_at_first, nullptr) ==
           HS_SCAN_TERMINATED;
  }
};

bool compile(const std::vector<std::string>& patterns, Compiled& out, double* out_seconds) {
  std::vector<const char*> exprs;
  std::vector<size_t> lens;
  // With this flag a pattern reports at most one match per scan, which is enough for a yes-or-no
  // answer.
  std::vector<unsigned> flags(patterns.size(), HS_FLAG_SINGLEMATCH);
  std::vector<unsigned> ids(patterns.size());
  for (size_t i = 0; i < patterns.size(); ++i) {
    // These pointers borrow from the patterns, which must stay unchanged until the compile call
    // returns. The lengths go along because literal mode does not rely on a terminating zero.
    exprs.push_back(patterns[i].data());
    lens.push_back(patterns[i].size());
    ids[i] = static_cast<unsigned>(i);
  }
  hs_compile_error_t* error = nullptr;
  // Only the compile call is timed; preparing the arrays and allocating the scratch space stay
  // outside.
  double t0 = now_seconds();
  if (hs_compile_lit_multi(exprs.data(), flags.data(), ids.data(), lens.data(), static_cast<unsigned>(patterns.size()),
                           HS_MODE_BLOCK, nullptr, &out.db, &error) != HS_SUCCESS) {
    std::fprintf(stderr, "hs_compile_lit_multi: %s\n", error ? error->message : "?");
    hs_free_compile_error(error);
    return false;
  }
  *out_seconds = now_seconds() - t0;
  return hs_alloc_scratch(out.db, &out.scratch) == HS_SUCCESS;
}
}  // namespace

int main(int argc, char** argv) {
  std::string_view filter = argc > 1 ? argv[1] : "";
  std::vector<Workload> workloads = make_workloads();
  for (const Workload& w : workloads) {
    if (!std::string_view(w.name).starts_with(filter)) continue;
    // Created anew for each workload and released at the end of the iteration, also when continue
    // leaves it early.
    Compiled compiled;
    double build_seconds = 0;
    if (!compile(w.patterns, compiled, &build_seconds)) return 1;
    if (!w.texts.empty()) {
      size_t matches = 0;
      double seconds = median_seconds(5, [&] {
        matches = 0;
        for (const std::string& t : w.texts) matches += compiled.scan(t);
      });
      std::printf("hyperscan %-36s %8.1f ns/call  matches=%zu  build %.1f ms\n", w.name.c_str(),
                  seconds * 1e9 / static_cast<double>(w.texts.size()), matches, build_seconds * 1e3);
      continue;
    }
    bool found = false;
    double seconds = median_seconds(7, [&] { found = compiled.scan(w.text); });
    std::printf("hyperscan %-36s %8.1f MB/s  match=%d  build %.1f ms\n", w.name.c_str(),
                static_cast<double>(w.text.size()) / seconds / 1e6, found, build_seconds * 1e3);
  }
  return 0;
}
