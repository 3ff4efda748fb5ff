// The plan of which entries the writer threads may create (write_plan.h).
#include "zip/extract/write_plan.h"

#include <limits.h>

#include <atomic>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "zip/extract/split_name.h"
#include "zip/open/open.h"

namespace zv::zip {
namespace {

// The longest name one part may have on the file systems Linux mounts.
constexpr size_t kMaxPartBytes = 255;

std::atomic<ParallelWritersMode> g_mode{ParallelWritersMode::Auto};

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// What the planning knows of one chosen entry.
struct Seen {
  EntryKind kind = EntryKind::File;
  bool candidate = false;
  std::string folded;  // the output path, parts joined by "/", ASCII case folded
};

bool method_written_by_threads(const EntryRecord& record) {
  if (record.encrypted || record.aes) return false;
  return record.method == MethodKind::Stored || record.method == MethodKind::Deflate;
}

}  // namespace

void set_parallel_writers_mode(ParallelWritersMode mode) { g_mode.store(mode, std::memory_order_relaxed); }
ParallelWritersMode parallel_writers_mode() { return g_mode.load(std::memory_order_relaxed); }

WritePlan plan_writes(const OpenedArchive& archive, const std::vector<bool>& chosen, const ExtractionOptions& options,
                      size_t base_path_bytes) {
  WritePlan plan;
  const ParallelWritersMode mode = parallel_writers_mode();
  if (mode == ParallelWritersMode::Off) return plan;
  const size_t count = archive.entries.size();
  std::vector<PlannedEntry> entries(count);
  std::vector<Seen> seen(count);
  // Folded paths of the chosen entries that split: how many entries have
  // each, which of them are files or links, and every path that lies above
  // another entry's. The keys view the folded paths in `seen`, each built
  // whole before it is viewed and never changed after.
  std::unordered_map<std::string_view, uint32_t> uses;
  std::unordered_set<std::string_view> leaves;
  std::unordered_set<std::string_view> parents;
  uses.reserve(count);
  leaves.reserve(count);
  parents.reserve(count / 2);
  bool after_link = false;
  std::string_view previous_parent;  // parents of consecutive entries repeat
  for (size_t index = 0; index < count; ++index) {
    if (index >= chosen.size() || !chosen[index]) continue;
    const EntryRecord& record = archive.entries[index];
    // Such a name fails in its turn; so do later entries' names, for a link
    // that precedes them.
    if (record.name.find('\0') != std::string::npos) continue;
    auto split = splitName(record.name);
    if (!split.ok()) continue;
    NameParts parts = std::move(split).value();
    const size_t strip = static_cast<size_t>(std::min<uint64_t>(options.strip_components, parts.size()));
    parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(strip));
    if (parts.empty()) continue;
    Seen& entry = seen[index];
    entry.kind = record.kind;
    bool plannable = entry.kind != EntryKind::Symlink && !after_link;
    if (entry.kind == EntryKind::Symlink) after_link = true;
    if (entry.kind == EntryKind::File && !method_written_by_threads(record)) plannable = false;
    size_t joined_bytes = 0;
    for (std::string_view part : parts) {
      joined_bytes += part.size() + 1;
      if (part.size() > kMaxPartBytes || !is_ascii(part)) plannable = false;
    }
    // The whole output path, and so each of its prefixes, short of PATH_MAX.
    if (base_path_bytes + joined_bytes >= PATH_MAX) plannable = false;
    entry.folded.reserve(joined_bytes);
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) entry.folded += '/';
      for (const char c : parts[i]) entry.folded += fold(c);
    }
    const std::string_view folded(entry.folded);
    const size_t last_slash = folded.rfind('/');
    if (last_slash != std::string_view::npos) {
      // The paths above this entry's.
      const std::string_view parent = folded.substr(0, last_slash);
      if (parent != previous_parent) {
        previous_parent = parent;
        for (size_t at = parent.find('/'); at != std::string_view::npos; at = parent.find('/', at + 1)) {
          parents.insert(parent.substr(0, at));
        }
        parents.insert(parent);
      }
    }
    ++uses[folded];
    if (entry.kind != EntryKind::Directory) leaves.insert(folded);
    entry.candidate = plannable;
    if (plannable) {
      entries[index].parts.reserve(parts.size());
      for (std::string_view part : parts) entries[index].parts.emplace_back(part);
    }
  }
  for (size_t index = 0; index < count; ++index) {
    Seen& entry = seen[index];
    if (!entry.candidate) continue;
    const std::string_view folded(entry.folded);
    bool alone = true;
    if (entry.kind == EntryKind::File) {
      alone = uses[folded] == 1 && parents.count(folded) == 0;
    } else {
      alone = leaves.count(folded) == 0;
    }
    // No directory on its way is another entry's file or link.
    for (size_t at = folded.find('/'); alone && at != std::string_view::npos; at = folded.find('/', at + 1)) {
      alone = leaves.count(folded.substr(0, at)) == 0;
    }
    if (!alone) {
      entries[index].parts.clear();
      continue;
    }
    entries[index].role = entry.kind == EntryKind::File ? WriteRole::File : WriteRole::Directory;
    if (entry.kind == EntryKind::File) ++plan.files;
  }
  const size_t needed = mode == ParallelWritersMode::Always ? 1 : kMinParallelFiles;
  if (plan.files < needed) {
    plan.files = 0;
    return plan;
  }
  plan.entries = std::move(entries);
  return plan;
}

}  // namespace zv::zip
