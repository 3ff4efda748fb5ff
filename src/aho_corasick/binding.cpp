// The JavaScript class AhoCorasick: withPatterns builds a matcher once,
// isMatch answers for any text.
#include "aho_corasick/binding.h"

#include <array>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "aho_corasick/matcher.h"
#include "class_frame.h"
#include "convert.h"
#include "trampoline.h"

namespace zv::aho_corasick {
namespace {

class JsAhoCorasick final : public NativeRecord {
 public:
  static inline const RecordType kType{"JsAhoCorasick", "AhoCorasick", make_type_tag()};
  explicit JsAhoCorasick(std::unique_ptr<Matcher> matcher) : matcher(std::move(matcher)) {}
  const std::unique_ptr<Matcher> matcher;
};

JsResult<napi_value> with_patterns(napi_env env, const CallArgs<1>& args) {
  ZV_ASSIGN_OR_RETURN(std::vector<std::string> patterns, text_list_from(env, args[0]));
  std::vector<std::string_view> views(patterns.begin(), patterns.end());
  auto built = Matcher::build(views);
  if (!built.ok()) return fail(ModuleError(napi_generic_failure, std::move(built).error()));
  auto record = std::make_unique<JsAhoCorasick>(std::move(built).value());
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
  char* block = t_text_block.data.get();
  if (capacity > t_text_block.capacity) {
    // Release the smaller block first so that both are never held at once.
    t_text_block = TextBlock{};
    fresh.reset(new (std::nothrow) char[capacity]);
    if (fresh == nullptr) return fail(ModuleError("Failed to allocate memory for the text"));
    block = fresh.get();
    if (capacity <= kKeptTextBlock) t_text_block = TextBlock{std::move(fresh), capacity};
  }
  status = napi_get_value_string_utf8(env, args[0], block, capacity, &written);
  if (status != napi_ok) return fail(ModuleError(status, "Failed to convert the text to UTF-8"));
  return bool_to_js(env, matcher.is_match(reinterpret_cast<const uint8_t*>(block), written));
}

constexpr std::array<MethodSpec, 2> kMethods = {{
    {"isMatch", trampoline<1, is_match>, false},
    {"withPatterns", trampoline<1, with_patterns>, true},
}};

}  // namespace

void register_class(napi_env env, napi_value exports) { define_class(env, exports, "AhoCorasick", kMethods); }

}  // namespace zv::aho_corasick
