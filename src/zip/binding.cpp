// The JavaScript class ZipReader: a destination fixed by the factory, and
// viaBuffer extracting a whole archive held in a Buffer into it.
#include "zip/binding.h"

#include <array>
#include <memory>
#include <string>

#include "class_frame.h"
#include "convert.h"
#include "trampoline.h"
#include "zip/extract/extract.h"

namespace zv::zip {
namespace {

class JsZipReader final : public NativeRecord {
 public:
  static inline const RecordType kType{"JsZipReader", "ZipReader", make_type_tag()};
  // Kept byte for byte as given: a relative path is resolved only when an
  // extraction runs, against the working directory of that moment.
  explicit JsZipReader(std::string destination) : destinationPath(std::move(destination)) {}
  const std::string destinationPath;
};

JsResult<napi_value> with_destination_path(napi_env env, const CallArgs<1>& args) {
  ZV_ASSIGN_OR_RETURN(std::string path, text_from(env, args[0]));
  return instance_from_record(env, args.this_arg, std::make_unique<JsZipReader>(std::move(path)), JsZipReader::kType);
}

JsResult<napi_value> via_buffer(napi_env env, const CallArgs<1>& args) {
  ZV_ASSIGN_OR_RETURN(JsZipReader * record, unwrap<JsZipReader>(env, args.this_arg));
  // Held by reference for the whole call and read in place; released on every
  // path when `buffer` goes out of scope.
  ZV_ASSIGN_OR_RETURN(BorrowedBuffer buffer, borrowed_buffer_from(env, args[0]));
  auto opened = openArchive(buffer.data(), buffer.size());
  if (!opened.ok()) {
    return fail(ModuleError(napi_invalid_arg, "Failed to open zip archive: " + opened.error().display()));
  }
  auto extracted = extractAll(opened.value(), record->destinationPath);
  if (!extracted.ok()) {
    return fail(ModuleError(napi_invalid_arg, "Failed to extract zip archive: " + extracted.error().display()));
  }
  return undefined_to_js(env);
}

constexpr std::array<MethodSpec, 2> kMethods = {{
    {"viaBuffer", trampoline<1, via_buffer>, false},
    {"withDestinationPath", trampoline<1, with_destination_path>, true},
}};

}  // namespace

void register_class(napi_env env, napi_value exports) { define_class(env, exports, "ZipReader", kMethods); }

}  // namespace zv::zip
