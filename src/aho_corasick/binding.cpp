// The JavaScript class AhoCorasick: withPatterns builds a matcher once,
// isMatch answers for any text; isMatchBytes, findFirst, findAll and scanner
// answer for bytes, say which pattern matched where, and follow a stream
// (the scanner class is binding_scanner.cpp's).
#include "aho_corasick/binding.h"

#include <array>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "aho_corasick/binding_bytes.h"
#include "aho_corasick/binding_lazy_finder.h"
#include "aho_corasick/binding_scanner.h"
#include "aho_corasick/build_error_js.h"
#include "aho_corasick/finder.h"
#include "aho_corasick/matcher.h"
#include "aho_corasick/utf16_offsets.h"
#include "class_frame.h"
#include "convert.h"
#include "trampoline.h"

namespace zv::aho_corasick {
namespace {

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
  if (!built.ok()) return fail(module_error_from(built.error()));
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
    return fail(module_error_from(BuildError::out_of_memory()));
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

// ---- Scanner: one search carried across the chunks of a stream
// (binding_scanner.cpp) ----

JsResult<napi_value> create_scanner(napi_env env, const CallArgs<0>& args) {
  ZV_ASSIGN_OR_RETURN(JsAhoCorasick * record, unwrap<JsAhoCorasick>(env, args.this_arg));
  return new_scanner(env, record->matcher, record->finder);
}

constexpr std::array<MethodSpec, 6> kMethods = {{
    {"isMatch", trampoline<1, is_match>, false},
    {"withPatterns", trampoline<1, with_patterns>, true},
    {"isMatchBytes", trampoline<1, is_match_bytes>, false, false},
    {"findFirst", trampoline<1, find_first>, false, false},
    {"findAll", trampoline<1, find_all>, false, false},
    {"scanner", trampoline<0, create_scanner>, false, false},
}};

}  // namespace

void register_class(napi_env env, napi_value exports) {
  define_class(env, exports, "AhoCorasick", kMethods);
  register_scanner_class(env);
}

}  // namespace zv::aho_corasick
