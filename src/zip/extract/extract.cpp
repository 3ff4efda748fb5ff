// Writing every entry of an opened archive under the destination directory.
//
// Per entry (Extraction::write_entry), in this order: open its data
// (refusals such as encryption come before the name is looked at), turn its
// name into parts, walk them from the base directory (path_walk.h), then
// write it by its kind. Every failure ends the extraction at once; entries
// already written stay on disk, and modes are applied only after the last
// entry. The caller's options (extraction_options.h) are checked against the
// directory before the destination is touched, and then against each
// entry's decoded bytes (size_budget.h) and each link's target
// (link_containment.h) as they come. Entries the options leave out (a
// selection, stripComponents) are passed by unopened, as if the archive did
// not hold them.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "unique_fd.h"
#include "zip/extract/decode_ahead.h"
#include "zip/extract/extract.h"
#include "zip/extract/link_containment.h"
#include "zip/extract/parallel_writers.h"
#include "zip/extract/path_walk.h"
#include "zip/extract/permission_list.h"
#include "zip/extract/size_budget.h"
#include "zip/extract/split_name.h"
#include "zip/open/open.h"

namespace zv::zip {
namespace {

// The decoder hands out data in 8192-byte reads; they are gathered into a
// larger buffer so that a small file costs one write and a large one a write
// per 256 KiB. The buffer is flushed before any read error is returned, so
// everything decoded before a failure is in the file.
constexpr size_t kReadChunkBytes = 8192;
constexpr size_t kWriteBufferBytes = 256 * 1024;
// An entry decoded ahead is already whole in memory: it is written from
// there in pieces this large, the stop request asked between them.
constexpr size_t kDecodedWriteBytes = 4u << 20;
// A stored entry is written from where its data lies (the archive in
// memory, or the file's read window) in pieces up to this large: each is
// checksummed while it is in the cache and written from there.
constexpr size_t kStoredPieceBytes = 256 * 1024;
// A symbolic-link entry's target (its data in the archive) is read whole; no
// system takes targets anywhere near this long, and the declared size is not
// trusted for the allocation. Longer entries are refused with the text below.
// (path_walk.cpp bounds the other kind of target: one read back from a link
// already on disk.)
constexpr size_t kMaxEntryLinkTargetBytes = 64 * 1024;

ArchiveError os_error(int error_number, const char* syscall, const std::string& path = {}) {
  return ArchiveError::io(IoError::from_errno(error_number, syscall, path));
}

std::string link_target_too_long_text() {
  return "symbolic link target longer than " + std::to_string(kMaxEntryLinkTargetBytes) + " bytes";
}

// mkdir -p: an existing directory is accepted; anything else that exists
// keeps mkdir's error.
ArchiveResult<Unit> create_directory_tree(const std::string& path) {
  if (path.empty()) return Unit{};
  if (::mkdir(path.c_str(), 0777) == 0) return Unit{};
  const int mkdir_error = errno;
  struct stat st;
  if (mkdir_error == ENOENT) {
    size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;  // trailing separators
    while (end > 0 && path[end - 1] != '/') --end;  // the last part
    while (end > 1 && path[end - 1] == '/') --end;  // separators before it
    if (end < path.size() && end > 0) ZV_TRY(create_directory_tree(path.substr(0, end)));
    if (::mkdir(path.c_str(), 0777) == 0) return Unit{};
    const int retry_error = errno;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Unit{};
    return fail(os_error(retry_error, "mkdir", path));
  }
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Unit{};
  return fail(os_error(mkdir_error, "mkdir", path));
}

ArchiveResult<std::string> canonical_path(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return fail(os_error(errno, "realpath", path));
  return std::string(resolved.get());
}

// Reads once, retrying reads interrupted by a signal.
template <typename Reader>
ArchiveResult<size_t> read_some(Reader& reader, uint8_t* buffer, size_t len) {
  for (;;) {
    auto n = reader.read(buffer, len);
    if (n.ok()) return n.value();
    if (n.error().os_error == EINTR) continue;
    return fail(ArchiveError::io(std::move(n).error()));
  }
}

ArchiveResult<Unit> write_all(int fd, const uint8_t* data, size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno, "write"));
    }
    if (n == 0) return fail(ArchiveError::io(IoError::custom("failed to write whole buffer", FailureTag::ShortWrite)));
    data += n;
    len -= static_cast<size_t>(n);
  }
  return Unit{};
}

class EntryCopier {
 public:
  EntryCopier() : buffer_(new uint8_t[kWriteBufferBytes]) {}

  // A bound of `budget` exceeded ends the copy with what went past it never
  // written (the caller removes the file).
  template <typename Reader>
  ArchiveResult<Unit> copy(Reader& reader, int fd, ExtractionObserver* observer, SizeBudget& budget) {
    size_t filled = 0;
    for (;;) {
      if (observer != nullptr && observer->stop_requested()) {
        ZV_TRY(write_all(fd, buffer_.get(), filled));
        return fail(ArchiveError::aborted());
      }
      if (kWriteBufferBytes - filled < kReadChunkBytes) {
        ZV_TRY(write_all(fd, buffer_.get(), filled));
        filled = 0;
      }
      auto n = read_some(reader, buffer_.get() + filled, budget.next_read(kReadChunkBytes));
      if (!n.ok()) {
        // What was decoded before the failure still belongs in the file.
        ZV_TRY(write_all(fd, buffer_.get(), filled));
        return fail(std::move(n).error());
      }
      if (n.value() == 0) break;
      ZV_TRY(budget.add(n.value()));
      filled += n.value();
    }
    ZV_TRY(budget.finish_entry());
    return write_all(fd, buffer_.get(), filled);
  }

 private:
  std::unique_ptr<uint8_t[]> buffer_;
};

// The data of an entry decoded ahead (whole, its CRC-32 checked on the
// worker), as the copy loop would have written it.
ArchiveResult<Unit> write_decoded(const DecodedEntry& entry, int fd, ExtractionObserver* observer) {
  for (size_t written = 0;;) {
    if (observer != nullptr && observer->stop_requested()) return fail(ArchiveError::aborted());
    if (written == entry.size) break;
    const size_t n = std::min(kDecodedWriteBytes, entry.size - written);
    ZV_TRY(write_all(fd, entry.bytes.get() + written, n));
    written += n;
  }
  return Unit{};
}

// A stored entry's data, written where it lies, with no copy of our own: the
// machine's copy speed. The stop request is asked between pieces; a piece
// that could not be read ends the copy with the pieces before it written. A
// bound of `budget` exceeded ends it before the piece that goes past it.
ArchiveResult<Unit> copy_stored(EntryReader& reader, int fd, ExtractionObserver* observer, SizeBudget& budget) {
  for (;;) {
    if (observer != nullptr && observer->stop_requested()) return fail(ArchiveError::aborted());
    ZV_ASSIGN_OR_RETURN(const size_t n,
                        reader.read_in_place(budget.next_read(kStoredPieceBytes),
                                             [fd, &budget](std::span<const uint8_t> piece) -> ArchiveResult<Unit> {
                                               ZV_TRY(budget.add(piece.size()));
                                               return write_all(fd, piece.data(), piece.size());
                                             }));
    if (n == 0) return budget.finish_entry();
  }
}

ArchiveResult<std::string> read_link_target(EntryReader& reader, uint64_t declared_size, SizeBudget& budget) {
  std::string target;
  target.reserve(static_cast<size_t>(std::min<uint64_t>(declared_size, kMaxEntryLinkTargetBytes)));
  uint8_t chunk[1024];
  for (;;) {
    ZV_ASSIGN_OR_RETURN(const size_t n, read_some(reader, chunk, budget.next_read(sizeof chunk)));
    if (n == 0) break;
    ZV_TRY(budget.add(n));
    if (target.size() + n > kMaxEntryLinkTargetBytes) {
      return fail(ArchiveError::io(IoError::custom(link_target_too_long_text(), FailureTag::Limit)));
    }
    target.append(reinterpret_cast<const char*>(chunk), n);
  }
  ZV_TRY(budget.finish_entry());
  return target;
}

ArchiveResult<Unit> close_file(UniqueFd file) {
  // Linux closes the descriptor even when close reports EINTR.
  if (::close(file.release()) != 0 && errno != EINTR) return fail(os_error(errno, "close"));
  return Unit{};
}

// The system call named on an operating-system failure whose site did not
// name one: what the step that failed was doing.
const char* step_syscall(EntryKind kind) {
  switch (kind) {
    case EntryKind::Symlink: return "symlink";
    case EntryKind::Directory: return "mkdir";
    case EntryKind::File: return "open";
  }
  return "open";
}

// A file left by these failures would look complete and is not.
bool leaves_file_unfinished(const ArchiveError& error) {
  return error.tag() == FailureTag::Aborted || is_size_refusal(error) ||
         (error.os_error() == 0 && error.tag() == FailureTag::Checksum);
}

ArchiveError link_out_error() {
  return ArchiveError::malformed("symbolic link target leads outside the destination", FailureTag::UnsafeSymlink);
}

ArchiveError link_refused_error() {
  return ArchiveError::unsupported("symbolic links are not allowed", FailureTag::Symlink);
}

ArchiveError invalid_path_error() { return ArchiveError::malformed("Invalid file path", FailureTag::UnsafePath); }

// The parts an entry is written under: its name's, less the leading ones
// stripComponents takes (entries this leaves with no parts were passed by
// before, chosen_entries). They point into `name`.
ArchiveResult<NameParts> output_parts(const std::string& name, uint64_t strip_components) {
  if (name.find('\0') != std::string::npos) return fail(invalid_path_error());
  auto split = splitName(name);
  if (!split.ok()) return fail(invalid_path_error());
  NameParts parts = std::move(split).value();
  parts.erase(parts.begin(),
              parts.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(strip_components, parts.size())));
  return parts;
}

// Files small enough to be held whole while they wait for the writer and
// large enough to be worth handing over; links, directories and tiny files
// are cheap and stay with the writer, as do large files, which stream, and
// stored files, which need no decoding: the writer copies them from where
// they lie, where a worker would copy them into memory only to have them
// copied again.
std::vector<size_t> decode_ahead_candidates(const OpenedArchive& archive, const std::vector<bool>& chosen) {
  std::vector<size_t> candidates;
  for (size_t index = 0; index < archive.entries.size(); ++index) {
    if (!chosen[index]) continue;
    const EntryRecord& record = archive.entries[index];
    if (record.uncompressed_size > DecodeAhead::kMaxEntryBytes) continue;
    if (record.uncompressed_size < DecodeAhead::kMinEntryBytes) continue;
    if (record.method == MethodKind::Stored) continue;
    if (record.kind == EntryKind::File) candidates.push_back(index);
  }
  return candidates;
}

// The entries written, by table index: those the caller selected, less those
// stripComponents leaves with no parts. A name that cannot be split stays in,
// to fail in its turn as it would without stripping.
std::vector<bool> chosen_entries(const OpenedArchive& archive, const ExtractionOptions& options) {
  std::vector<bool> chosen = options.selected;
  chosen.resize(archive.entries.size(), options.selected.empty());
  if (options.strip_components == 0) return chosen;
  for (size_t index = 0; index < archive.entries.size(); ++index) {
    if (!chosen[index]) continue;
    const std::string& name = archive.entries[index].name;
    if (name.find('\0') != std::string::npos) continue;
    auto split = splitName(name);
    if (split.ok() && split.value().size() <= options.strip_components) chosen[index] = false;
  }
  return chosen;
}

// The refusals that need only the directory, made before anything is written.
ArchiveResult<Unit> check_declared(const OpenedArchive& archive, const std::vector<bool>& chosen,
                                   const ExtractionOptions& options, const SizeBudget& budget) {
  ZV_TRY(budget.check_declared(archive, chosen));
  if (options.symlinks != SymlinkPolicy::Refuse) return Unit{};
  for (size_t index = 0; index < archive.entries.size(); ++index) {
    if (!chosen[index]) continue;
    const EntryRecord& record = archive.entries[index];
    if (record.kind == EntryKind::Symlink) return fail(link_refused_error().with_entry(record.name));
  }
  return Unit{};
}

// An entry's data as the writer gets it: whole and checked from a
// decode-ahead worker, or opened here to be streamed.
struct EntrySource {
  std::unique_ptr<DecodedEntry> decoded;
  std::optional<EntryReader> reader;
};

// One extraction under one destination: what the writing of every entry
// shares (the walk from the destination and the directories it has
// reached, the modes applied after the last entry, the copy buffer, the
// entries decoded ahead, the size bounds and their running total) and the
// observer told of it. write_entry is the whole of one entry's work; what
// belongs to that entry alone (its data, its parts) stays local to it.
class Extraction {
 public:
  // `chosen`: the entries to be written, by table index (chosen_entries).
  Extraction(OpenedArchive& archive, PathWalker walker, const ExtractionOptions& options, SizeBudget budget,
             const std::vector<bool>& chosen, ExtractionObserver* observer)
      : archive_(archive),
        walker_(std::move(walker)),
        options_(options),
        budget_(std::move(budget)),
        observer_(observer),
        // A call with an observer runs off the JavaScript thread and may
        // wait for memory; one without never waits.
        ahead_(archive, decode_ahead_candidates(archive, chosen), observer != nullptr) {}

  // Writes entry `index`. A failure names the entry, and the system call
  // and output path of the step it ended in where the failing site named
  // none.
  ArchiveResult<Unit> write_entry(size_t index);

  // After the last entry.
  ArchiveResult<Unit> apply_modes() { return permissions_.apply(walker_.base_fd(), walker_.base_path()); }

  // What the writer threads share with this extraction; write_entry is
  // their way back to the one writer.
  WriterContext writer_context(const std::vector<bool>& chosen, std::optional<FileIdentity> made_destination) {
    return WriterContext{archive_,
                         chosen,
                         ahead_,
                         observer_,
                         budget_,
                         permissions_,
                         walker_.base_fd(),
                         walker_.base_path(),
                         made_destination,
                         [this](size_t index) { return write_entry(index); }};
  }

 private:
  bool stop_requested() const { return observer_ != nullptr && observer_->stop_requested(); }
  ArchiveResult<EntrySource> take_source(size_t index);
  ArchiveResult<Unit> write_as_kind(const EntryRecord& record, EntrySource source, const NameParts& parts);
  ArchiveResult<Unit> write_link(const EntryRecord& record, EntryReader& reader, const NameParts& parts);
  ArchiveResult<Unit> write_file(const EntryRecord& record, EntrySource& source, const NameParts& parts);
  std::string output_path(const NameParts& parts) const;

  OpenedArchive& archive_;
  PathWalker walker_;
  const ExtractionOptions& options_;
  SizeBudget budget_;
  ExtractionObserver* observer_;
  PermissionList permissions_;
  EntryCopier copier_;
  // Last, so that it goes first: its workers read the archive until then.
  DecodeAhead ahead_;
};

ArchiveResult<Unit> Extraction::write_entry(size_t index) {
  const EntryRecord& record = archive_.entries[index];
  // The data is opened before the name is looked at, so that refusals such
  // as encryption come first. Reading the archive names its own calls and
  // paths; any it left out are the entry's opening, with no path yet.
  auto source = take_source(index);
  if (!source.ok()) return fail(std::move(source).error().with_default_os_detail("open", {}).with_entry(record.name));
  auto parts = output_parts(record.name, options_.strip_components);
  if (!parts.ok()) return fail(std::move(parts).error().with_entry(record.name));
  auto written = write_as_kind(record, std::move(source).value(), parts.value());
  if (!written.ok()) {
    // Sites that name no path get the entry's output path as its parts
    // spell it under the destination.
    return fail(std::move(written)
                    .error()
                    .with_default_os_detail(step_syscall(record.kind), output_path(parts.value()))
                    .with_entry(record.name));
  }
  return Unit{};
}

ArchiveResult<EntrySource> Extraction::take_source(size_t index) {
  EntrySource source;
  // An entry decoded ahead arrives whole and checked; one that failed on a
  // worker is not handed over, and is opened and streamed here.
  bool stopped = false;
  source.decoded = ahead_.take(
      index, [this] { return stop_requested(); }, stopped);
  // A stop while waiting is the stop the loop would have seen before this entry.
  if (stopped) return fail(ArchiveError::aborted());
  if (!source.decoded) {
    ZV_ASSIGN_OR_RETURN(EntryReader opened, openEntry(archive_, index));
    source.reader.emplace(std::move(opened));
  }
  return source;
}

ArchiveResult<Unit> Extraction::write_as_kind(const EntryRecord& record, EntrySource source, const NameParts& parts) {
  if (record.kind == EntryKind::Symlink && options_.symlinks == SymlinkPolicy::Skip) {
    if (observer_ != nullptr) observer_->entry_skipped(record);
    return Unit{};
  }
  // Refused before anything was written (extractAll); kept here so that no
  // path to a link is left open.
  if (record.kind == EntryKind::Symlink && options_.symlinks == SymlinkPolicy::Refuse)
    return fail(link_refused_error());
  if (observer_ != nullptr) observer_->entry_started(record);
  budget_.start_entry(record.uncompressed_size);
  // The decoder's state is charged to the process's budget while this entry
  // is read here (a background call may wait for it; a synchronous one
  // never does).
  struct WriterState {
    DecodeAhead& ahead;
    bool charged = false;
    ~WriterState() {
      if (charged) ahead.release_writer_state();
    }
  } writer_state{ahead_};
  if (source.reader && record.kind != EntryKind::Directory) {
    const bool granted =
        ahead_.charge_writer_state(source.reader->decoder_state_bytes(), [this] { return stop_requested(); });
    if (!granted) return fail(ArchiveError::aborted());
    writer_state.charged = true;
  }
  switch (record.kind) {
    case EntryKind::Symlink: return write_link(record, *source.reader, parts);
    case EntryKind::Directory: return walker_.create_directory(parts);
    case EntryKind::File: return write_file(record, source, parts);
  }
  return Unit{};
}

ArchiveResult<Unit> Extraction::write_link(const EntryRecord& record, EntryReader& reader, const NameParts& parts) {
  ZV_ASSIGN_OR_RETURN(const OutputLocation where, walker_.walk(parts));
  ZV_ASSIGN_OR_RETURN(const std::string target, read_link_target(reader, record.uncompressed_size, budget_));
  if (!is_utf8_text(target)) return fail(ArchiveError::malformed("Invalid UTF-8 as symlink target"));
  // Judged from where the walk's handles are, not from the entry's name (a
  // directory on the way may itself have been a link).
  if (options_.symlinks == SymlinkPolicy::Inside && !where.name.empty() &&
      !link_target_stays_inside(walker_.base_path(), *where.path, target)) {
    return fail(link_out_error());
  }
  return PathWalker::create_symlink(where, target);
}

ArchiveResult<Unit> Extraction::write_file(const EntryRecord& record, EntrySource& source, const NameParts& parts) {
  ZV_ASSIGN_OR_RETURN(UniqueFd file, walker_.create_file(parts));
  ArchiveResult<Unit> copied = Unit{};
  if (source.decoded) {
    // Decoded ahead, so never past its declared size: the bounds are
    // checked on the whole before any of it is written.
    copied = budget_.add(source.decoded->size);
    if (copied.ok()) copied = budget_.finish_entry();
    if (copied.ok()) copied = write_decoded(*source.decoded, file.get(), observer_);
    ahead_.give_back(std::move(source.decoded));
  } else if (source.reader->stored()) {
    copied = copy_stored(*source.reader, file.get(), observer_, budget_);
  } else {
    copied = copier_.copy(*source.reader, file.get(), observer_, budget_);
  }
  if (!copied.ok()) {
    // A file whose data failed its checksum, went past a limit or its
    // declared size, or whose copy was stopped, must not stay behind
    // looking like a good one: it is emptied and its name removed. The
    // error reported is the first, whatever the clean-up meets.
    if (leaves_file_unfinished(copied.error())) (void)walker_.remove_created_file(file.get());
    return copied;
  }
  if (const std::optional<uint16_t> applied =
          mode_to_apply(unixMode(record.external_attributes, record.creator_system))) {
    // The mode belongs to this file (device and inode), not to whatever
    // its name holds when the modes are applied.
    struct stat now;
    if (::fstat(file.get(), &now) != 0) return fail(os_error(errno, "fstat"));
    permissions_.record(walker_.output_path(), *applied, FileIdentity{now.st_dev, now.st_ino},
                        static_cast<uint32_t>(now.st_mode));
  }
  ZV_TRY(close_file(std::move(file)));
  if (observer_ != nullptr) observer_->file_written(budget_.entry_bytes());
  return Unit{};
}

std::string Extraction::output_path(const NameParts& parts) const {
  std::string path = walker_.base_path();
  for (std::string_view part : parts) {
    path += '/';
    path += part;
  }
  return path;
}

}  // namespace

void set_decode_ahead_enabled(bool enabled) { DecodeAhead::set_enabled(enabled); }
uint32_t decode_ahead_workers() { return DecodeAhead::worker_threads(); }
uint64_t entries_decoded_ahead() { return DecodeAhead::entries_decoded(); }
uint64_t extraction_bytes_charged() { return DecodeAhead::bytes_charged(); }

ArchiveResult<Unit> extractAll(OpenedArchive& archive, std::string_view destination_path, ExtractionObserver* observer,
                               const ExtractionOptions& options) {
  SizeBudget budget(options);
  const std::vector<bool> chosen = chosen_entries(archive, options);
  ZV_TRY(check_declared(archive, chosen, options, budget));
  const std::string destination(destination_path);
  if (destination.find('\0') != std::string::npos) {
    return fail(ArchiveError::io(
        IoError::custom("file name contained an unexpected NUL byte", FailureTag::InvalidPathArgument)));
  }
  const std::optional<FileIdentity> made_destination = make_destination(destination);
  ZV_TRY(create_directory_tree(destination));
  ZV_ASSIGN_OR_RETURN(std::string base_path, canonical_path(destination));
  auto walker = PathWalker::open(base_path);
  if (!walker.ok()) return fail(std::move(walker).error().with_default_os_detail("open", base_path));

  Extraction extraction(archive, std::move(walker).value(), options, std::move(budget), chosen, observer);
  // Files that cannot interact go to writer threads; the rest, and all of
  // it after anything unexpected, to write_entry in table order.
  ParallelWriters parallel(plan_writes(archive, chosen, options, base_path.size()),
                           extraction.writer_context(chosen, made_destination));
  for (size_t index = 0; index < archive.entries.size(); ++index) {
    if (observer != nullptr && observer->stop_requested()) return fail(ArchiveError::aborted());
    if (!chosen[index]) continue;
    ZV_ASSIGN_OR_RETURN(const bool taken, parallel.offer(index));
    if (!taken) ZV_TRY(extraction.write_entry(index));
  }
  ZV_TRY(parallel.finish());
  return extraction.apply_modes();
}

}  // namespace zv::zip
