// The plan of which entries the writer threads may create (write_plan.h).
#include "zip/extract/write_plan.h"

#include <limits.h>

#include <atomic>
#include <functional>
#include <string_view>
#include <vector>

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
  std::string_view folded;  // the output path, parts joined by "/", ASCII case folded
};

// What the folded paths are to the archive's entries: how many entries
// have each, whether one of them is a file or a link, whether one lies
// above another entry's path. Open addressing over views: one allocation
// for an archive's thousands of paths and their prefixes.
class PathTable {
 public:
  struct Uses {
    uint32_t entries = 0;
    bool leaf = false;
    bool parent = false;
  };

  explicit PathTable(size_t expected) {
    size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    slots_.resize(capacity);
  }

  Uses& at(std::string_view path) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    Slot& slot = find(path, std::hash<std::string_view>{}(path));
    if (!slot.used) {
      slot.used = true;
      slot.path = path;
      ++used_;
    }
    return slot.uses;
  }

  Uses get(std::string_view path) const {
    const Slot& slot = const_cast<PathTable*>(this)->find(path, std::hash<std::string_view>{}(path));
    return slot.used ? slot.uses : Uses{};
  }

 private:
  struct Slot {
    std::string_view path;
    size_t hash = 0;
    bool used = false;
    Uses uses;
  };

  Slot& find(std::string_view path, size_t hash) {
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (!slot.used) {
        slot.hash = hash;
        return slot;
      }
      if (slot.hash == hash && slot.path == path) return slot;
    }
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (Slot& slot : old) {
      if (slot.used) find(slot.path, slot.hash) = slot;
    }
  }

  std::vector<Slot> slots_;
  size_t used_ = 0;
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
  // The folded paths, one after another in one string reserved for them
  // all (so that the views into it stay put).
  size_t name_bytes = 0;
  for (const EntryRecord& record : archive.entries) name_bytes += record.name.size() + 1;
  std::string folded_paths;
  folded_paths.reserve(name_bytes);
  PathTable paths(count * 2);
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
    const size_t start = folded_paths.size();
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) folded_paths += '/';
      for (const char c : parts[i]) folded_paths += fold(c);
    }
    const std::string_view folded = std::string_view(folded_paths).substr(start);
    entry.folded = folded;
    const size_t last_slash = folded.rfind('/');
    if (last_slash != std::string_view::npos) {
      // The paths above this entry's.
      const std::string_view parent = folded.substr(0, last_slash);
      if (parent != previous_parent) {
        previous_parent = parent;
        for (size_t at = parent.find('/'); at != std::string_view::npos; at = parent.find('/', at + 1)) {
          paths.at(parent.substr(0, at)).parent = true;
        }
        paths.at(parent).parent = true;
      }
    }
    PathTable::Uses& uses = paths.at(folded);
    ++uses.entries;
    if (entry.kind != EntryKind::Directory) uses.leaf = true;
    entry.candidate = plannable;
    if (plannable) {
      entries[index].first_part = static_cast<uint32_t>(plan.parts.size());
      entries[index].part_count = static_cast<uint32_t>(parts.size());
      plan.parts.insert(plan.parts.end(), parts.begin(), parts.end());
    }
  }
  for (size_t index = 0; index < count; ++index) {
    Seen& entry = seen[index];
    if (!entry.candidate) continue;
    const std::string_view folded = entry.folded;
    const PathTable::Uses uses = paths.get(folded);
    bool alone = true;
    if (entry.kind == EntryKind::File) {
      alone = uses.entries == 1 && !uses.parent;
    } else {
      alone = !uses.leaf;
    }
    // No directory on its way is another entry's file or link.
    for (size_t at = folded.find('/'); alone && at != std::string_view::npos; at = folded.find('/', at + 1)) {
      alone = !paths.get(folded.substr(0, at)).leaf;
    }
    if (!alone) {
      entries[index].part_count = 0;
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
