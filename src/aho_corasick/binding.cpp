// The JavaScript class AhoCorasick: withPatterns builds a matcher once,
// isMatch answers for any text; isMatchBytes, findFirst, findAll and scanner
// answer for bytes, say which pattern matched where, and follow a stream.
#include "aho_corasick/binding.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "aho_corasick/finder.h"
#include "aho_corasick/matcher.h"
#include "aho_corasick/utf16_offsets.h"
#include "class_frame.h"
#include "convert.h"
#include "env_state.h"
#include "js_ref.h"
#include "trampoline.h"

namespace zv::aho_corasick {
namespace {

// The patterns in the caller's order, kept in one block for the finder,
// which is built on the first call that asks which pattern matched: a caller
// who only asks "any match?" never pays for a second automaton.
struct PatternList {
  std::string bytes;
  std::vector<size_t> ends;
};

class LazyFinder {
 public:
  explicit LazyFinder(PatternList patterns) : patterns_(std::move(patterns)) {
    size_t begin = 0;
    for (size_t end : patterns_.ends) {
      max_len_ = std::max(max_len_, end - begin);
      begin = end;
    }
  }
  size_t max_pattern_len() const { return max_len_; }
  JsResult<std::shared_ptr<const Finder>> get() {
    if (finder_ != nullptr) return finder_;
    std::vector<std::string_view> views;
    views.reserve(patterns_.ends.size());
    size_t begin = 0;
    for (size_t end : patterns_.ends) {
      views.emplace_back(patterns_.bytes.data() + begin, end - begin);
      begin = end;
    }
    auto built = Finder::build(views);
    if (!built.ok()) return fail(ModuleError(napi_generic_failure, std::move(built).error()));
    finder_ = std::shared_ptr<const Finder>(std::move(built).value());
    patterns_ = PatternList{};
    return finder_;
  }

 private:
  PatternList patterns_;
  size_t max_len_ = 0;
  std::shared_ptr<const Finder> finder_;
};

class JsAhoCorasick final : public NativeRecord {
 public:
  static inline const RecordType kType{"JsAhoCorasick", "AhoCorasick", make_type_tag()};
  JsAhoCorasick(std::unique_ptr<Matcher> matcher, PatternList patterns)
      : matcher(std::move(matcher)), finder(std::make_shared<LazyFinder>(std::move(patterns))) {}
  const std::shared_ptr<const Matcher> matcher;
  // Shared with the record's scanners, which may outlive it.
  const std::shared_ptr<LazyFinder> finder;
};

JsResult<napi_value> with_patterns(napi_env env, const CallArgs<1>& args) {
  ZV_ASSIGN_OR_RETURN(std::vector<std::string> patterns, text_list_from(env, args[0]));
  std::vector<std::string_view> views(patterns.begin(), patterns.end());
  auto built = Matcher::build(views);
  if (!built.ok()) return fail(ModuleError(napi_generic_failure, std::move(built).error()));
  PatternList list;
  try {
    size_t total = 0;
    for (const std::string& p : patterns) total += p.size();
    list.bytes.reserve(total);
    list.ends.reserve(patterns.size());
    for (const std::string& p : patterns) {
      list.bytes += p;
      list.ends.push_back(list.bytes.size());
    }
  } catch (const std::bad_alloc&) {
    return fail(ModuleError(napi_generic_failure, "not enough memory to build the matcher for this pattern set"));
  }
  patterns.clear();
  auto record = std::make_unique<JsAhoCorasick>(std::move(built).value(), std::move(list));
  return instance_from_record(env, args.this_arg, std::move(record), JsAhoCorasick::kType);
}

// The text conversion costs as much as the search, so it avoids the usual
// length-then-copy double pass: short texts go into a stack buffer in one
// call, and longer ones into an uninitialised heap block sized from the UTF-16
// length (one UTF-16 unit never needs more than three UTF-8 bytes), again in
// one call. The bytes are the same as the ordinary text conversion's.
constexpr size_t kStackText = 4096;
// Room for the longest UTF-8 sequence: a copy that left at least this much
// of the buffer unused cannot have been cut short.
constexpr size_t kLongestSequence = 4;

// The heap block is kept for the thread's next long text: a freshly mapped
// block page-faults on every 4 KiB the copy writes, which on a 32 MiB text
// cost more than the copy and the search together. Blocks above the cap are
// still released after each call, so a single huge text does not stay
// resident. Nothing can re-enter isMatch while the block is in use (the copy
// and the search call no JavaScript).
constexpr size_t kKeptTextBlock = size_t{192} << 20;

struct TextBlock {
  std::unique_ptr<char[]> data;
  size_t capacity = 0;
};
thread_local TextBlock t_text_block;

// A block of `capacity` bytes for one call's converted text: the thread's
// kept block, grown (and kept) when the text fits the cap; a larger one is
// owned by `fresh` and released with it.
char* text_block(size_t capacity, std::unique_ptr<char[]>& fresh) {
  if (capacity <= t_text_block.capacity) return t_text_block.data.get();
  // Release the smaller block first so that both are never held at once.
  t_text_block = TextBlock{};
  fresh.reset(new (std::nothrow) char[capacity]);
  if (fresh == nullptr) return nullptr;
  char* block = fresh.get();
  if (capacity <= kKeptTextBlock) t_text_block = TextBlock{std::move(fresh), capacity};
  return block;
}

JsResult<napi_value> is_match(napi_env env, const CallArgs<1>& args) {
  ZV_ASSIGN_OR_RETURN(JsAhoCorasick * record, unwrap<JsAhoCorasick>(env, args.this_arg));
  const Matcher& matcher = *record->matcher;
  std::array<char, kStackText> stack;
  size_t written = 0;
  napi_status status = napi_get_value_string_utf8(env, args[0], stack.data(), stack.size(), &written);
  if (status != napi_ok) {
    // Not a string: the ordinary conversion reports it with its description.
    ZV_ASSIGN_OR_RETURN(std::string text, text_from(env, args[0]));
    return bool_to_js(env, matcher.is_match(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  if (written + kLongestSequence < stack.size() - 1) {
    return bool_to_js(env, matcher.is_match(reinterpret_cast<const uint8_t*>(stack.data()), written));
  }
  size_t utf16_length = 0;
  status = napi_get_value_string_utf16(env, args[0], nullptr, 0, &utf16_length);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to read the length of the text"));
  size_t capacity = utf16_length * 3 + 1;
  std::unique_ptr<char[]> fresh;
  char* block = text_block(capacity, fresh);
  if (block == nullptr) return fail(ModuleError("Failed to allocate memory for the text"));
  status = napi_get_value_string_utf8(env, args[0], block, capacity, &written);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to convert the text to UTF-8"));
  return bool_to_js(env, matcher.is_match(reinterpret_cast<const uint8_t*>(block), written));
}

// ---- Bytes, positions and streams ----

// A Buffer or another Uint8Array, read in place. Nothing is copied and no
// reference is taken: the bytes are only read during the call.
struct ByteView {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

JsResult<ByteView> bytes_from(napi_env env, napi_value value, bool* is_bytes) {
  bool typed = false;
  napi_status status = napi_is_typedarray(env, value, &typed);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to inspect the argument"));
  *is_bytes = false;
  if (!typed) return ByteView{};
  napi_typedarray_type type = napi_int8_array;
  size_t length = 0;
  void* data = nullptr;
  status = napi_get_typedarray_info(env, value, &type, &length, &data, nullptr, nullptr);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to get Buffer pointer and length"));
  if (type != napi_uint8_array) return ByteView{};
  *is_bytes = true;
  // An empty view may have no memory at all; the scans still want a pointer.
  static const uint8_t kNoBytes = 0;
  if (data == nullptr || length == 0) return ByteView{&kNoBytes, 0};
  return ByteView{static_cast<const uint8_t*>(data), length};
}

JsResult<ByteView> required_bytes(napi_env env, napi_value value) {
  bool is_bytes = false;
  ZV_ASSIGN_OR_RETURN(ByteView view, bytes_from(env, value, &is_bytes));
  if (!is_bytes) return fail(ModuleError(napi_invalid_arg, "The argument must be a Buffer or a Uint8Array"));
  return view;
}

JsResult<napi_value> is_match_bytes(napi_env env, const CallArgs<1>& args) {
  ZV_ASSIGN_OR_RETURN(JsAhoCorasick * record, unwrap<JsAhoCorasick>(env, args.this_arg));
  ZV_ASSIGN_OR_RETURN(ByteView view, required_bytes(env, args[0]));
  return bool_to_js(env, record->matcher->is_match(view.data, view.size));
}

// The text or the bytes a find method searches. A string is converted to
// UTF-8 once (into the thread's kept block when it is long); offsets are then
// mapped back to UTF-16 code units.
struct Haystack {
  ByteView bytes;
  bool is_text = false;
  // A text of ASCII only: its byte offsets are its UTF-16 offsets.
  bool is_ascii = false;
  std::array<char, kStackText> small;  // short texts, converted in one call
  std::unique_ptr<char[]> large;
};

// Fills `h` in place: its view may point into its own stack buffer.
JsResult<bool> haystack_from(napi_env env, napi_value value, Haystack& h) {
  bool is_bytes = false;
  ZV_ASSIGN_OR_RETURN(h.bytes, bytes_from(env, value, &is_bytes));
  if (is_bytes) return true;
  napi_valuetype type = napi_undefined;
  napi_status status = napi_typeof(env, value, &type);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to inspect the argument"));
  if (type != napi_string) {
    return fail(ModuleError(napi_string_expected, "The input must be a string, a Buffer or a Uint8Array"));
  }
  h.is_text = true;
  size_t written = 0;
  status = napi_get_value_string_utf8(env, value, h.small.data(), h.small.size(), &written);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to convert the text to UTF-8"));
  if (written + kLongestSequence < h.small.size() - 1) {
    h.bytes = ByteView{reinterpret_cast<const uint8_t*>(h.small.data()), written};
    return true;
  }
  size_t utf16_length = 0;
  status = napi_get_value_string_utf16(env, value, nullptr, 0, &utf16_length);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to read the length of the text"));
  size_t capacity = utf16_length * 3 + 1;
  // Nothing re-enters the block's user while the view is in use: the find
  // methods call no JavaScript before the search is over.
  char* block = text_block(capacity, h.large);
  if (block == nullptr) return fail(ModuleError("Failed to allocate memory for the text"));
  status = napi_get_value_string_utf8(env, value, block, capacity, &written);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to convert the text to UTF-8"));
  h.bytes = ByteView{reinterpret_cast<const uint8_t*>(block), written};
  // Every other character takes more UTF-8 bytes than UTF-16 units.
  h.is_ascii = written == utf16_length;
  return true;
}

JsResult<napi_value> number_to_js(napi_env env, double value) {
  napi_value out = nullptr;
  napi_status status = napi_create_double(env, value, &out);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to create a number"));
  return out;
}

JsResult<napi_value> match_to_js(napi_env env, uint32_t pattern, uint64_t start, uint64_t end) {
  napi_value object = nullptr;
  napi_status status = napi_create_object(env, &object);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to create object"));
  const std::pair<const char*, double> fields[] = {{"pattern", static_cast<double>(pattern)},
                                                   {"start", static_cast<double>(start)},
                                                   {"end", static_cast<double>(end)}};
  for (const auto& [name, number] : fields) {
    ZV_ASSIGN_OR_RETURN(napi_value js, number_to_js(env, number));
    status = napi_set_named_property(env, object, name, js);
    if (status != napi_ok) return fail(ModuleError(status, "Failed to set a property"));
  }
  return object;
}

// Runs the leftmost-first search over a whole haystack; `emit` gets each
// match with its offsets in the caller's units and returns false to stop.
template <typename Emit>
JsResult<bool> find_in(JsAhoCorasick& record, const Haystack& h, Emit&& emit) {
  ZV_ASSIGN_OR_RETURN(std::shared_ptr<const Finder> finder, record.finder->get());
  Utf16Offsets offsets(h.bytes.data, h.bytes.size);
  auto report = [&](const FoundMatch& m) {
    if (!h.is_text || h.is_ascii) return emit(m.pattern, m.start, m.end);
    // An empty pattern also "occurs" inside a character's bytes; a text has
    // no such offset.
    if (m.start == m.end && !offsets.on_boundary(m.start)) return true;
    uint64_t start = offsets.at(m.start);
    return emit(m.pattern, start, offsets.at(m.end));
  };
  LeftmostSearch search(*finder, record.matcher.get());
  if (search.feed(h.bytes.data, h.bytes.size, report)) search.finish(report);
  return true;
}

JsResult<napi_value> find_first(napi_env env, const CallArgs<1>& args) {
  ZV_ASSIGN_OR_RETURN(JsAhoCorasick * record, unwrap<JsAhoCorasick>(env, args.this_arg));
  Haystack h;
  ZV_TRY(haystack_from(env, args[0], h));
  napi_value null_value = nullptr;
  napi_status status = napi_get_null(env, &null_value);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to create null"));
  // Most texts of a scan hold nothing: the any-match pass says so at its own speed.
  if (!record->matcher->is_match(h.bytes.data, h.bytes.size)) return null_value;
  bool found = false;
  uint32_t pattern = 0;
  uint64_t start = 0;
  uint64_t end = 0;
  try {
    ZV_TRY(find_in(*record, h, [&](uint32_t p, uint64_t s, uint64_t e) {
      found = true;
      pattern = p;
      start = s;
      end = e;
      return false;
    }));
  } catch (const std::bad_alloc&) {
    return fail(ModuleError("Failed to allocate memory for the search"));
  }
  if (!found) return null_value;
  return match_to_js(env, pattern, start, end);
}

// Matches leave as one Float64Array of (pattern, start, end) triples, which
// lib/aho-corasick.js turns into objects as they are asked for: an object
// made here costs a Node-API call per field, far more than finding it.
class PackedMatches {
 public:
  void push(uint32_t pattern, uint64_t start, uint64_t end) {
    values_.push_back(static_cast<double>(pattern));
    values_.push_back(static_cast<double>(start));
    values_.push_back(static_cast<double>(end));
  }
  JsResult<napi_value> to_js(napi_env env) const {
    void* data = nullptr;
    napi_value buffer = nullptr;
    napi_status status = napi_create_arraybuffer(env, values_.size() * sizeof(double), &data, &buffer);
    if (status != napi_ok) return fail(ModuleError(status, "Failed to create an ArrayBuffer"));
    if (!values_.empty()) std::memcpy(data, values_.data(), values_.size() * sizeof(double));
    napi_value array = nullptr;
    status = napi_create_typedarray(env, napi_float64_array, values_.size(), buffer, 0, &array);
    if (status != napi_ok) return fail(ModuleError(status, "Failed to create a Float64Array"));
    return array;
  }

 private:
  std::vector<double> values_;
};

JsResult<napi_value> find_all(napi_env env, const CallArgs<1>& args) {
  ZV_ASSIGN_OR_RETURN(JsAhoCorasick * record, unwrap<JsAhoCorasick>(env, args.this_arg));
  Haystack h;
  ZV_TRY(haystack_from(env, args[0], h));
  // Collected first, turned into objects after: no JavaScript runs while
  // the converted text is in use.
  PackedMatches matches;
  if (record->matcher->is_match(h.bytes.data, h.bytes.size)) {
    try {
      ZV_TRY(find_in(*record, h, [&](uint32_t p, uint64_t s, uint64_t e) {
        matches.push(p, s, e);
        return true;
      }));
    } catch (const std::bad_alloc&) {
      return fail(ModuleError("Failed to allocate memory for the matches"));
    }
  }
  h.large.reset();
  return matches.to_js(env);
}

// ---- Scanner: one search carried across the chunks of a stream ----

class JsScanner final : public NativeRecord {
 public:
  static inline const RecordType kType{"JsAhoCorasickScanner", "AhoCorasickScanner", make_type_tag()};
  enum class Mode { kUnset, kFind, kTest, kEnded };

  JsScanner(std::shared_ptr<const Matcher> matcher, std::shared_ptr<LazyFinder> lazy)
      : matcher(std::move(matcher)), lazy(std::move(lazy)) {}

  // The leftmost search starts with the first write: a scanner that only
  // tests never needs the second automaton.
  JsResult<LeftmostSearch*> leftmost() {
    if (!search.has_value()) {
      ZV_ASSIGN_OR_RETURN(finder, lazy->get());
      search.emplace(*finder, matcher.get());
    }
    return &*search;
  }

  const std::shared_ptr<const Matcher> matcher;
  const std::shared_ptr<LazyFinder> lazy;
  std::shared_ptr<const Finder> finder;
  std::optional<LeftmostSearch> search;
  Mode mode = Mode::kUnset;
  // test(): whether a match was seen, and the stream's last (longest
  // pattern - 1) bytes, which an occurrence crossing into the next chunk
  // begins in.
  bool matched = false;
  std::vector<uint8_t> tail;
  std::vector<uint8_t> window;
};

JsResult<bool> enter_mode(JsScanner& scanner, JsScanner::Mode mode) {
  if (scanner.mode == JsScanner::Mode::kEnded) {
    return fail(ModuleError(napi_generic_failure, "The scanner has ended"));
  }
  if (scanner.mode != JsScanner::Mode::kUnset && scanner.mode != mode) {
    return fail(ModuleError(napi_generic_failure,
                            "A scanner either reports matches (write) or tells whether one occurred (test), not both"));
  }
  scanner.mode = mode;
  return true;
}

JsResult<napi_value> create_scanner(napi_env env, const CallArgs<0>& args) {
  ZV_ASSIGN_OR_RETURN(JsAhoCorasick * record, unwrap<JsAhoCorasick>(env, args.this_arg));
  EnvState* state = env_state(env);
  napi_value constructor = state == nullptr ? nullptr : state->scanner_constructor.value();
  if (constructor == nullptr) return fail(ModuleError(napi_generic_failure, "Failed to find the class `AhoCorasickScanner`"));
  auto scanner = std::make_unique<JsScanner>(record->matcher, record->finder);
  return instance_from_record(env, constructor, std::move(scanner), JsScanner::kType);
}

JsResult<napi_value> scanner_write(napi_env env, const CallArgs<1>& args) {
  ZV_ASSIGN_OR_RETURN(JsScanner * scanner, unwrap<JsScanner>(env, args.this_arg));
  ZV_ASSIGN_OR_RETURN(ByteView chunk, required_bytes(env, args[0]));
  ZV_TRY(enter_mode(*scanner, JsScanner::Mode::kFind));
  ZV_ASSIGN_OR_RETURN(LeftmostSearch * search, scanner->leftmost());
  PackedMatches matches;
  try {
    search->feed(chunk.data, chunk.size, [&](const FoundMatch& m) {
      matches.push(m.pattern, m.start, m.end);
      return true;
    });
  } catch (const std::bad_alloc&) {
    return fail(ModuleError("Failed to allocate memory for the matches"));
  }
  return matches.to_js(env);
}

JsResult<napi_value> scanner_end(napi_env env, const CallArgs<0>& args) {
  ZV_ASSIGN_OR_RETURN(JsScanner * scanner, unwrap<JsScanner>(env, args.this_arg));
  PackedMatches matches;
  if (scanner->mode != JsScanner::Mode::kTest && scanner->mode != JsScanner::Mode::kEnded) {
    ZV_ASSIGN_OR_RETURN(LeftmostSearch * search, scanner->leftmost());
    try {
      search->finish([&](const FoundMatch& m) {
        matches.push(m.pattern, m.start, m.end);
        return true;
      });
    } catch (const std::bad_alloc&) {
      return fail(ModuleError("Failed to allocate memory for the matches"));
    }
  }
  scanner->mode = JsScanner::Mode::kEnded;
  return matches.to_js(env);
}

JsResult<napi_value> scanner_test(napi_env env, const CallArgs<1>& args) {
  ZV_ASSIGN_OR_RETURN(JsScanner * scanner, unwrap<JsScanner>(env, args.this_arg));
  ZV_ASSIGN_OR_RETURN(ByteView chunk, required_bytes(env, args[0]));
  ZV_TRY(enter_mode(*scanner, JsScanner::Mode::kTest));
  JsScanner& s = *scanner;
  if (s.matched) return bool_to_js(env, true);
  const size_t longest = s.lazy->max_pattern_len();
  const size_t overlap = longest == 0 ? 0 : longest - 1;
  try {
    // An occurrence that crosses into this chunk lies in the kept tail plus
    // the chunk's first `overlap` bytes; every other one lies in the chunk.
    if (!s.tail.empty() && chunk.size > 0) {
      size_t head = std::min(chunk.size, overlap);
      s.window.assign(s.tail.begin(), s.tail.end());
      s.window.insert(s.window.end(), chunk.data, chunk.data + head);
      s.matched = s.matcher->is_match(s.window.data(), s.window.size());
    }
    if (!s.matched) s.matched = s.matcher->is_match(chunk.data, chunk.size);
    if (!s.matched && overlap > 0) {
      if (chunk.size >= overlap) {
        s.tail.assign(chunk.data + (chunk.size - overlap), chunk.data + chunk.size);
      } else {
        s.tail.insert(s.tail.end(), chunk.data, chunk.data + chunk.size);
        if (s.tail.size() > overlap) s.tail.erase(s.tail.begin(), s.tail.end() - static_cast<ptrdiff_t>(overlap));
      }
    }
  } catch (const std::bad_alloc&) {
    return fail(ModuleError("Failed to allocate memory for the scanner"));
  }
  return bool_to_js(env, s.matched);
}

constexpr std::array<MethodSpec, 6> kMethods = {{
    {"isMatch", trampoline<1, is_match>, false},
    {"withPatterns", trampoline<1, with_patterns>, true},
    {"isMatchBytes", trampoline<1, is_match_bytes>, false, false},
    {"findFirst", trampoline<1, find_first>, false, false},
    {"findAll", trampoline<1, find_all>, false, false},
    {"scanner", trampoline<0, create_scanner>, false, false},
}};

constexpr std::array<MethodSpec, 3> kScannerMethods = {{
    {"write", trampoline<1, scanner_write>, false, false},
    {"end", trampoline<0, scanner_end>, false, false},
    {"test", trampoline<1, scanner_test>, false, false},
}};

void register_scanner_class(napi_env env) {
  // Not exported: scanners come only from matcher.scanner().
  napi_value holder = nullptr;
  if (napi_create_object(env, &holder) != napi_ok) return;
  define_class(env, holder, "AhoCorasickScanner", kScannerMethods);
  napi_value constructor = nullptr;
  if (napi_get_named_property(env, holder, "AhoCorasickScanner", &constructor) != napi_ok) return;
  EnvState* state = env_state(env);
  if (state == nullptr) return;
  napi_status status = napi_ok;
  state->scanner_constructor = JsRef::strong(env, constructor, &status);
}

}  // namespace

void register_class(napi_env env, napi_value exports) {
  define_class(env, exports, "AhoCorasick", kMethods);
  register_scanner_class(env);
}

}  // namespace zv::aho_corasick
