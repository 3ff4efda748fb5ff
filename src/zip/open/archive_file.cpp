// Opening an archive that lives in a file, without reading it into memory.
//
// The opener works over bytes in memory, and its search may look anywhere in
// the archive (stray signatures, data in front of it), so the file is mapped
// read-only for the opening and the same opener runs over the mapping: the
// results and texts are those of viaBuffer over the same bytes. The mapping
// is dropped before this returns; entry data is then read by offset
// (entry_reader.cpp), so extraction never maps more than the opening needed.
//
// A mapped file that shrinks under the reader makes its pages past the new
// end raise SIGBUS. While a mapping is open here, a SIGBUS handler looks at
// the faulting address: inside a guarded mapping, it puts a zero page in
// place of the lost one and marks the mapping, so the opener reads zeros and
// the opening then fails with "archive file changed while it was read"; any
// other SIGBUS goes to the handler that was there before (by default the
// process dies, as it would have).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "zip/open/archive_file.h"
#include "zip/open/entry_overlap.h"
#include "zip/open/open_archive.h"

namespace zv::zip {
namespace {

constexpr const char* kArchiveChangedText = "archive file changed while it was read";

struct GuardedRange {
  std::atomic<uintptr_t> start{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<bool> faulted{false};
};

// Openings in flight across all threads; a full table makes an opening wait.
constexpr size_t kGuardSlots = 64;
std::array<GuardedRange, kGuardSlots> guarded_ranges;
std::atomic<bool> slot_taken[kGuardSlots];
struct sigaction previous_sigbus {};
std::once_flag sigbus_installed;
uintptr_t page_size = 4096;

void on_sigbus(int signal_number, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  for (GuardedRange& range : guarded_ranges) {
    const uintptr_t start = range.start.load(std::memory_order_acquire);
    if (start == 0 || address < start || address >= range.end.load(std::memory_order_acquire)) continue;
    const uintptr_t page = address & ~(page_size - 1);
    // mmap is a plain system call here; the fresh page reads as zeros.
    void* replaced =
        ::mmap(reinterpret_cast<void*>(page), page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (replaced == MAP_FAILED) break;
    range.faulted.store(true, std::memory_order_release);
    return;
  }
  if (previous_sigbus.sa_flags & SA_SIGINFO) {
    if (previous_sigbus.sa_sigaction != nullptr) previous_sigbus.sa_sigaction(signal_number, info, context);
    return;
  }
  if (previous_sigbus.sa_handler == SIG_IGN) return;
  if (previous_sigbus.sa_handler == SIG_DFL) {
    (void)::signal(SIGBUS, SIG_DFL);
    (void)::raise(SIGBUS);
    return;
  }
  previous_sigbus.sa_handler(signal_number);
}

void install_sigbus_handler() {
  page_size = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  struct sigaction action {};
  action.sa_sigaction = on_sigbus;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &previous_sigbus);
}

// A read-only mapping of the whole file, guarded while it exists.
class GuardedMapping {
 public:
  GuardedMapping(const GuardedMapping&) = delete;
  GuardedMapping& operator=(const GuardedMapping&) = delete;

  static ArchiveResult<std::unique_ptr<GuardedMapping>> map(int fd, size_t size, const std::string& path) {
    std::call_once(sigbus_installed, install_sigbus_handler);
    auto mapping = std::unique_ptr<GuardedMapping>(new GuardedMapping());
    if (size == 0) return mapping;
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) return fail(ArchiveError::io(IoError::from_errno(errno, "mmap", path)));
    mapping->data_ = static_cast<const uint8_t*>(data);
    mapping->size_ = size;
    for (;;) {
      for (size_t slot = 0; slot < kGuardSlots; ++slot) {
        bool expected = false;
        if (!slot_taken[slot].compare_exchange_strong(expected, true)) continue;
        GuardedRange& range = guarded_ranges[slot];
        range.faulted.store(false, std::memory_order_relaxed);
        range.end.store(reinterpret_cast<uintptr_t>(data) + size, std::memory_order_release);
        range.start.store(reinterpret_cast<uintptr_t>(data), std::memory_order_release);
        mapping->slot_ = slot;
        return mapping;
      }
      ::usleep(1000);
    }
  }

  ~GuardedMapping() {
    if (data_ == nullptr) return;
    GuardedRange& range = guarded_ranges[slot_];
    range.start.store(0, std::memory_order_release);
    range.end.store(0, std::memory_order_release);
    ::munmap(const_cast<uint8_t*>(data_), size_);
    slot_taken[slot_].store(false, std::memory_order_release);
  }

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool faulted() const { return data_ != nullptr && guarded_ranges[slot_].faulted.load(std::memory_order_acquire); }

 private:
  GuardedMapping() = default;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t slot_ = 0;
};

}  // namespace

ArchiveFile::ArchiveFile(int fd, std::string path, size_t window_bytes)
    : fd_(fd), path_(std::move(path)), window_bytes_(window_bytes) {}
ArchiveFile::~ArchiveFile() {
  if (!owner_) ::close(fd_);
}

std::shared_ptr<ArchiveFile> ArchiveFile::another_reader(std::shared_ptr<ArchiveFile> file, size_t window_bytes) {
  auto reader = std::make_shared<ArchiveFile>(file->fd_, file->path_, window_bytes);
  reader->owner_ = std::move(file);
  return reader;
}

Result<std::pair<const uint8_t*, size_t>, IoError> ArchiveFile::view(uint64_t position, size_t wanted) {
  wanted = std::min(wanted, window_bytes_);
  const bool covered = position >= window_start_ && position - window_start_ <= window_len_ &&
                       window_len_ - (position - window_start_) >= wanted;
  if (!covered) {
    if (!window_) window_.reset(new uint8_t[window_bytes_]);
    size_t got = 0;
    while (got < window_bytes_) {
      const ssize_t n = ::pread(fd_, window_.get() + got, window_bytes_ - got, static_cast<off_t>(position + got));
      if (n < 0) {
        if (errno == EINTR) continue;
        window_len_ = 0;
        return fail(IoError::from_errno(errno, "read", path_));
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    window_start_ = position;
    window_len_ = got;
  }
  const size_t offset = static_cast<size_t>(position - window_start_);
  return std::pair<const uint8_t*, size_t>{window_.get() + offset, std::min(wanted, window_len_ - offset)};
}

Result<std::pair<const uint8_t*, size_t>, IoError> ArchiveFile::view_some(uint64_t position, size_t wanted) {
  if (position >= window_start_ && position - window_start_ < window_len_) {
    const size_t offset = static_cast<size_t>(position - window_start_);
    return std::pair<const uint8_t*, size_t>{window_.get() + offset, std::min(wanted, window_len_ - offset)};
  }
  return view(position, wanted);
}

ArchiveResult<OpenedArchive> open_archive_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return fail(ArchiveError::io(
        IoError::custom("file name contained an unexpected NUL byte", FailureTag::InvalidPathArgument)));
  }
  // Only a regular file is ever read. A FIFO's open would block until a
  // writer comes, a device's may act on being opened, a socket's fails: each
  // is refused by its type before anything opens it, and the open itself
  // cannot block (the object named may change in between), so the type is
  // checked again on the descriptor before it is used.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return fail(ArchiveError::io(IoError::from_errno(EINVAL, "open", path)));
  }
  const int raw_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (raw_fd < 0) return fail(ArchiveError::io(IoError::from_errno(errno, "open", path)));
  auto file = std::make_shared<ArchiveFile>(raw_fd, path);
  if (::fstat(raw_fd, &st) != 0) return fail(ArchiveError::io(IoError::from_errno(errno, "fstat", path)));
  // A directory has no bytes to map; reading one is refused the way read(2)
  // refuses it.
  if (S_ISDIR(st.st_mode)) return fail(ArchiveError::io(IoError::from_errno(EISDIR, "read", path)));
  if (!S_ISREG(st.st_mode)) return fail(ArchiveError::io(IoError::from_errno(EINVAL, "open", path)));
  // Reads of a regular file never wait on O_NONBLOCK's account, but the
  // descriptor is read by offset from here on as any other: it goes.
  const int flags = ::fcntl(raw_fd, F_GETFL);
  if (flags < 0 || ::fcntl(raw_fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fail(ArchiveError::io(IoError::from_errno(errno, "fcntl", path)));
  }
  if (static_cast<uint64_t>(st.st_size) > SIZE_MAX)
    return fail(ArchiveError::io(IoError::from_errno(EFBIG, "mmap", path)));
  const auto size = static_cast<size_t>(st.st_size);

  OpenedArchive archive;
  {
    ZV_ASSIGN_OR_RETURN(auto mapping, GuardedMapping::map(raw_fd, size, path));
    auto opened = open_entry_table(mapping->data(), mapping->size());
    if (mapping->faulted())
      return fail(ArchiveError::io(IoError::custom(kArchiveChangedText, FailureTag::SourceChanged)));
    if (!opened.ok()) return opened;
    archive = std::move(opened).value();
  }
  archive.bytes = nullptr;
  archive.source_file = file;
  // The local headers are spread over the whole archive. Read through the
  // mapping, each would map the page cache's folio around it into this
  // process (a large folio at a time on current kernels: 1.3 GB of RSS for
  // one byte read every 770 KB of a 1.3 GB file, measured); read by offset
  // through a small window, they cost a few KiB each and none of it stays.
  const std::shared_ptr<ArchiveFile> headers = ArchiveFile::another_reader(file, ArchiveFile::kHeaderWindowBytes);
  ZV_TRY(refuse_overlapping_entries(archive, headers.get()));
  return archive;
}

}  // namespace zv::zip
