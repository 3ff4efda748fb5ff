// Fuzzes openArchive: any input must either open or fail with one of the
// end-search texts, never read outside the buffer, and give a table whose
// invariants hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "zip/open/open.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Copy into an exact-size heap block so that AddressSanitizer catches a
  // read one byte past the end.
  auto* bytes = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
  if (size != 0) std::memcpy(bytes, data, size);
  auto opened = zv::zip::openArchive(bytes, size);
  if (opened.ok()) {
    std::unordered_set<std::string> names;
    for (const zv::zip::EntryRecord& record : opened->entries) {
      if (!names.insert(record.name).second) std::abort();  // one record per name
    }
    if (opened->archive_offset > size) std::abort();
  } else if (opened.error().kind() != zv::zip::ArchiveError::Kind::Malformed) {
    std::abort();
  }
  std::free(bytes);
  return 0;
}
