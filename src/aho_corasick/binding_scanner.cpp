#include "aho_corasick/binding_scanner.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <vector>

#include "aho_corasick/binding_bytes.h"
#include "aho_corasick/finder.h"
#include "class_frame.h"
#include "convert.h"
#include "env_state.h"
#include "js_ref.h"
#include "trampoline.h"

namespace zv::aho_corasick {
namespace {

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

constexpr std::array<MethodSpec, 3> kScannerMethods = {{
    {"write", trampoline<1, scanner_write>, false, false},
    {"end", trampoline<0, scanner_end>, false, false},
    {"test", trampoline<1, scanner_test>, false, false},
}};

}  // namespace

void register_scanner_class(napi_env env) {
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

JsResult<napi_value> new_scanner(napi_env env, std::shared_ptr<const Matcher> matcher,
                                 std::shared_ptr<LazyFinder> finder) {
  EnvState* state = env_state(env);
  napi_value constructor = state == nullptr ? nullptr : state->scanner_constructor.value();
  if (constructor == nullptr) {
    return fail(ModuleError(napi_generic_failure, "Failed to find the class `AhoCorasickScanner`"));
  }
  auto scanner = std::make_unique<JsScanner>(std::move(matcher), std::move(finder));
  return instance_from_record(env, constructor, std::move(scanner), JsScanner::kType);
}

}  // namespace zv::aho_corasick
