// Native side of the JavaScript Aho–Corasick suite (bench/js/aho.js).
//
//   aho_native gen DIR
//       Writes the workloads of workloads.h (W1-W5) and the W6 token lists
//       into DIR once, so that every contestant, native or JavaScript, reads
//       the very same bytes instead of regenerating them.
//   aho_native run ENGINE DIR WORKLOAD REPS [COUNT]
//       ENGINE is "hyperscan" (the ceiling: bytes already UTF-8, no JS) or
//       "zarvik" (the matcher without the Node-API boundary). Prints one JSON
//       line: MB/s, ns/call or build figures, with the answers it gave.
//
// Files: wN.patterns (patterns joined by '\n'; none contains one), text.txt
// (W1-W3), mixed.txt (W5), w4.texts (W4 texts back to back) + w4.lens (one
// length byte per text), w6.patterns (500,000 tokens; the first 50,000 are
// the 50,000-token set), dense.patterns + d50.txt, d500.txt, d5000.txt (the
// texts with frequent matches), meta.json (expected answers).
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#ifdef ZARVIK_HAVE_HYPERSCAN
#include <hs/hs.h>
#endif

#include "aho_corasick/matcher.h"
#include "bench_timing.h"
#include "workloads.h"

using namespace zarvik_bench;

namespace {

constexpr size_t kW6Tokens = 500000;

// The tokens of ac_native_bench --build N: random [a-z0-9]{8,16} from seed 42.
std::vector<std::string> scale_tokens(size_t count) {
  Rng rng(42);
  std::vector<std::string> tokens;
  tokens.reserve(count);
  const char* alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (size_t i = 0; i < count; ++i) {
    std::string t(8 + rng.below(9), ' ');
    for (char& c : t) c = alphabet[rng.below(36)];
    tokens.push_back(std::move(t));
  }
  return tokens;
}

bool write_file(const std::string& path, std::string_view bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  std::ostringstream s;
  s << in.rdbuf();
  return std::move(s).str();
}

bool write_patterns(const std::string& path, const std::vector<std::string>& patterns) {
  std::string joined;
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (patterns[i].find('\n') != std::string::npos) return false;
    if (i) joined += '\n';
    joined += patterns[i];
  }
  return write_file(path, joined);
}

std::vector<std::string> read_patterns(const std::string& path) {
  std::string all = read_file(path);
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    out.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

int generate(const std::string& dir) {
  mkdir(dir.c_str(), 0755);
  std::vector<Workload> all = make_workloads();
  bool ok = true;
  for (size_t i = 0; i < all.size(); ++i) {
    ok = ok && write_patterns(dir + "/w" + std::to_string(i + 1) + ".patterns", all[i].patterns);
  }
  ok = ok && write_file(dir + "/text.txt", all[0].text);
  ok = ok && write_file(dir + "/mixed.txt", all[4].text);
  std::string texts, lens;
  for (const std::string& t : all[3].texts) {
    if (t.size() > 255) return 1;
    texts += t;
    lens += static_cast<char>(t.size());
  }
  ok = ok && write_file(dir + "/w4.texts", texts) && write_file(dir + "/w4.lens", lens);
  ok = ok && write_patterns(dir + "/w6.patterns", scale_tokens(kW6Tokens));
  DenseWorkloads dense = make_dense_workloads();
  ok = ok && write_patterns(dir + "/dense.patterns", dense.patterns);
  for (const auto& [every, text] : dense.texts)
    ok = ok && write_file(dir + "/d" + std::to_string(every) + ".txt", text);
  // The generator guarantees the answers: no pattern of W1-W3/W5 is a
  // substring of any vocabulary word, and W4 plants a pattern in every text
  // whose index is 37 modulo 100.
  ok = ok && write_file(dir + "/meta.json",
                        "{\"W1\":false,\"W2\":false,\"W3\":false,\"W5\":false,"
                        "\"W4\":{\"calls\":1000000,\"every\":100,\"at\":37},\"W6\":[50000,500000]}\n");
  if (!ok) {
    std::fprintf(stderr, "could not write the workloads into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0) return std::strtol(line.c_str() + n + 1, nullptr, 10);
  }
  return -1;
}

// One engine behind a common face: build, then is_match.
class Engine {
 public:
  virtual ~Engine() = default;
  virtual bool build(const std::vector<std::string>& patterns) = 0;
  virtual bool is_match(const char* text, size_t len) const = 0;
};

class ZarvikEngine final : public Engine {
 public:
  bool build(const std::vector<std::string>& patterns) override {
    std::vector<std::string_view> views(patterns.begin(), patterns.end());
    auto built = zv::aho_corasick::Matcher::build(views);
    if (!built.ok()) return false;
    matcher_ = std::move(built).value();
    return true;
  }
  bool is_match(const char* text, size_t len) const override {
    return matcher_->is_match(reinterpret_cast<const uint8_t*>(text), len);
  }

 private:
  std::unique_ptr<zv::aho_corasick::Matcher> matcher_;
};

#ifdef ZARVIK_HAVE_HYPERSCAN
int stop_at_first(unsigned, unsigned long long, unsigned long long, unsigned, void*) { return 1; }

// Literal mode, first match only: the same calls as hyperscan_bench.
class HyperscanEngine final : public Engine {
 public:
  ~HyperscanEngine() override {
    hs_free_scratch(scratch_);
    hs_free_database(db_);
  }
  bool build(const std::vector<std::string>& patterns) override {
    std::vector<const char*> exprs;
    std::vector<size_t> lens;
    std::vector<unsigned> flags(patterns.size(), HS_FLAG_SINGLEMATCH);
    std::vector<unsigned> ids(patterns.size());
    for (size_t i = 0; i < patterns.size(); ++i) {
      exprs.push_back(patterns[i].data());
      lens.push_back(patterns[i].size());
      ids[i] = static_cast<unsigned>(i);
    }
    hs_compile_error_t* error = nullptr;
    if (hs_compile_lit_multi(exprs.data(), flags.data(), ids.data(), lens.data(),
                             static_cast<unsigned>(patterns.size()), HS_MODE_BLOCK, nullptr, &db_,
                             &error) != HS_SUCCESS) {
      std::fprintf(stderr, "hs_compile_lit_multi: %s\n", error ? error->message : "?");
      hs_free_compile_error(error);
      return false;
    }
    return hs_alloc_scratch(db_, &scratch_) == HS_SUCCESS;
  }
  bool is_match(const char* text, size_t len) const override {
    return hs_scan(db_, text, static_cast<unsigned>(len), 0, scratch_, stop_at_first, nullptr) == HS_SCAN_TERMINATED;
  }

 private:
  hs_database_t* db_ = nullptr;
  hs_scratch_t* scratch_ = nullptr;
};
#endif

std::unique_ptr<Engine> make_engine(std::string_view name) {
  if (name == "zarvik") return std::make_unique<ZarvikEngine>();
#ifdef ZARVIK_HAVE_HYPERSCAN
  if (name == "hyperscan") return std::make_unique<HyperscanEngine>();
#endif
  return nullptr;
}

int run(std::string_view engine_name, const std::string& dir, std::string_view workload, int reps, size_t count) {
  std::unique_ptr<Engine> engine = make_engine(engine_name);
  if (engine == nullptr) {
    std::fprintf(stderr, "engine %.*s is not built in\n", static_cast<int>(engine_name.size()), engine_name.data());
    return 2;
  }
  if (workload == "W6") {
    std::vector<std::string> patterns = read_patterns(dir + "/w6.patterns");
    patterns.resize(count);
    long rss_before = status_kib("VmRSS:");
    // Reset VmHWM to the current RSS, so the peak below is the build's alone.
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);
      std::fclose(f);
    }
    double t0 = now_seconds();
    if (!engine->build(patterns)) return 1;
    double seconds = now_seconds() - t0;
    long peak = status_kib("VmHWM:");
    long rss_after = status_kib("VmRSS:");
    bool found = engine->is_match(patterns[0].data(), patterns[0].size());
    std::printf("{\"build_ms\":%.3f,\"peak_kib\":%ld,\"kept_kib\":%ld,\"answer\":%s}\n", seconds * 1e3,
                peak - rss_before, rss_after - rss_before, found ? "true" : "false");
    return 0;
  }
  std::string n(workload.substr(1));
  std::vector<std::string> patterns = read_patterns(dir + "/w" + n + ".patterns");
  double t0 = now_seconds();
  if (!engine->build(patterns)) return 1;
  double build_ms = (now_seconds() - t0) * 1e3;
  if (workload == "W4") {
    std::string texts = read_file(dir + "/w4.texts");
    std::string lens = read_file(dir + "/w4.lens");
    std::vector<std::string_view> views;
    size_t at = 0;
    for (unsigned char len : lens) {
      views.emplace_back(texts.data() + at, len);
      at += len;
    }
    size_t wrong = 0, matches = 0;
    double seconds = median_seconds(reps, [&] {
      wrong = matches = 0;
      for (size_t i = 0; i < views.size(); ++i) {
        bool found = engine->is_match(views[i].data(), views[i].size());
        matches += found;
        wrong += found != (i % 100 == 37);
      }
    });
    std::printf("{\"ns_per_call\":%.3f,\"calls\":%zu,\"matches\":%zu,\"wrong\":%zu,\"build_ms\":%.3f}\n",
                seconds * 1e9 / static_cast<double>(views.size()), views.size(), matches, wrong, build_ms);
    return 0;
  }
  std::string text = read_file(dir + (workload == "W5" ? "/mixed.txt" : "/text.txt"));
  bool found = false;
  double seconds = median_seconds(reps, [&] { found = engine->is_match(text.data(), text.size()); });
  std::printf("{\"mbps\":%.3f,\"bytes\":%zu,\"answer\":%s,\"build_ms\":%.3f}\n",
              static_cast<double>(text.size()) / seconds / 1e6, text.size(), found ? "true" : "false", build_ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "gen") == 0) return generate(argv[2]);
  if (argc >= 6 && std::strcmp(argv[1], "run") == 0) {
    size_t count = argc > 6 ? std::strtoull(argv[6], nullptr, 10) : 0;
    return run(argv[2], argv[3], argv[4], std::atoi(argv[5]), count);
  }
  std::fprintf(stderr, "usage: aho_native gen DIR | aho_native run ENGINE DIR WORKLOAD REPS [COUNT]\n");
  return 2;
}
