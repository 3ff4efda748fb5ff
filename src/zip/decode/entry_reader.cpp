// Opening an entry's data through its local header and reading it decoded.
//
// The raw source is a view of the archive bytes in memory, or of the archive
// file's read window: compressed entries reach their decoder in windows of
// at most 8192 bytes that point into it (no staging copy of the input), and
// output goes straight into the caller's buffer. Stored entries are either
// copied from it into the caller's buffer (read) or handed out in place
// (read_in_place), which spares the copy.
//
// Decoding runs to the decoder's own end of stream, not to the declared
// uncompressed size; the CRC-32 of everything handed out is then compared
// with the central directory's value. The local header's CRC and sizes and
// any data descriptor are deliberately not consulted.
#include "zip/decode/entry_reader.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "zip/decode/crc32.h"
#include "zip/decode/decoders.h"
#include "zip/decode/state_estimate.h"

namespace zv::zip {
namespace {

constexpr size_t kInputWindowBytes = 8192;
// Output is checksummed in pieces right after it is written, while it is
// still in the CPU cache: a large read would otherwise be written out to
// memory by the decoder and read back by the CRC.
constexpr size_t kCrcPieceBytes = 64 * 1024;

}  // namespace

struct EntryReader::State {
  EntryRecord record;
  // The raw source: what is left of [data start, data start + compressed
  // size), cut at the end of the buffer.
  const uint8_t* raw = nullptr;
  size_t raw_remaining = 0;
  // The lifetime of the memory raw points into, when it is a JavaScript
  // environment's (OpenedArchive::bytes_lifetime).
  std::shared_ptr<EnvLifetime> raw_lifetime;
  // Archives opened from a file: raw is null, and the bytes come by offset
  // through the file's read-ahead window.
  std::shared_ptr<ArchiveFile> source_file;
  uint64_t file_position = 0;
  // Compressed entries only.
  DecoderPtr decoder;
  const uint8_t* window = nullptr;
  size_t window_len = 0;
  bool decoder_finished = false;
  uint32_t crc = 0;                // CRC-32 of every byte handed out so far
  std::optional<IoError> failure;  // the first failure; later reads repeat it

  // The next at most `max` raw bytes, in place (memory) or from the window
  // (file); an empty result means the raw source is used up. From a file,
  // `what_the_window_holds` takes the window's rest as it is rather than
  // reading again to fill `max` (ArchiveFile::view_some). Every byte of the
  // archive that an entry's reader sees comes through here.
  Result<std::pair<const uint8_t*, size_t>, IoError> next_raw(size_t max, bool what_the_window_holds = false) {
    const size_t wanted = std::min(max, raw_remaining);
    if (!source_file) {
      const uint8_t* piece = raw;
      raw += wanted;
      raw_remaining -= wanted;
      return std::pair<const uint8_t*, size_t>{piece, wanted};
    }
    if (wanted == 0) return std::pair<const uint8_t*, size_t>{nullptr, 0};
    ZV_ASSIGN_OR_RETURN(const auto piece, what_the_window_holds ? source_file->view_some(file_position, wanted)
                                                                : source_file->view(file_position, wanted));
    file_position += piece.second;
    // A file that ends early is read as a buffer cut off at its end.
    const bool file_ended = what_the_window_holds ? piece.second == 0 : piece.second < wanted;
    raw_remaining = file_ended ? 0 : raw_remaining - piece.second;
    return piece;
  }

  Result<size_t, IoError> read_stored(uint8_t* buffer, size_t len) {
    size_t done = 0;
    while (done < len) {
      ZV_ASSIGN_OR_RETURN(const auto piece, next_raw(std::min(len - done, kCrcPieceBytes)));
      if (piece.second == 0) break;
      std::memcpy(buffer + done, piece.first, piece.second);
      crc = crc32_update(crc, buffer + done, piece.second);
      done += piece.second;
    }
    return done;
  }

  // Fills as much of the buffer as the decoder gives before its stream ends.
  Result<size_t, IoError> read_decoded(uint8_t* buffer, size_t len) {
    size_t filled = 0;
    while (filled < len && !decoder_finished) {
      if (window_len == 0) {
        ZV_ASSIGN_OR_RETURN(const auto piece, next_raw(kInputWindowBytes));
        window = piece.first;
        window_len = piece.second;
      }
      const bool input_ended = raw_remaining == 0;
      const size_t room = std::min(len - filled, kCrcPieceBytes);
      auto step = decoder->decode(window, window_len, input_ended, buffer + filled, room);
      if (!step.ok()) return fail(IoError::custom(std::move(step).error(), FailureTag::Corrupt));
      const DecodeProgress progress = step.value();
      if (progress.consumed > window_len || progress.produced > room) {
        return fail(IoError::custom("decoder overran its buffers", FailureTag::Corrupt));
      }
      // Every call either has input to offer or is told that input ended, and
      // a decoder must then consume, produce, finish or fail; a call that does
      // none of these would loop forever.
      if (progress.consumed == 0 && progress.produced == 0 && !progress.finished) {
        return fail(IoError::custom("decoder made no progress", FailureTag::Corrupt));
      }
      window += progress.consumed;
      window_len -= progress.consumed;
      crc = crc32_update(crc, buffer + filled, progress.produced);
      filled += progress.produced;
      decoder_finished = progress.finished;
    }
    return filled;
  }
};

EntryReader::EntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
EntryReader::~EntryReader() = default;

const EntryRecord& EntryReader::record() const { return state_->record; }

bool EntryReader::stored() const { return !state_->decoder; }

EnvLifetime* EntryReader::in_place_lifetime() const { return state_->raw_lifetime.get(); }

Result<std::span<const uint8_t>, IoError> EntryReader::next_in_place(size_t max, bool alive) {
  State& state = *state_;
  if (state.failure) return fail(IoError(*state.failure));
  if (!alive) {
    state.failure = IoError::custom(kArchiveMemoryGoneText, FailureTag::SourceChanged);
    return fail(IoError(*state.failure));
  }
  auto piece = state.next_raw(max, true);
  if (!piece.ok()) {
    state.failure = piece.error();
    return fail(std::move(piece).error());
  }
  const auto [data, len] = piece.value();
  if (len > 0) {
    state.crc = crc32_update(state.crc, data, len);
    return std::span<const uint8_t>(data, len);
  }
  if (state.crc != state.record.crc32) {
    state.failure = IoError::custom("Invalid checksum", FailureTag::Checksum);
    return fail(IoError(*state.failure));
  }
  return std::span<const uint8_t>();
}

uint64_t EntryReader::decoder_state_bytes() {
  State& state = *state_;
  if (!state.decoder) return 0;
  const size_t wanted = std::min(kStateEstimateHeadBytes, state.raw_remaining);
  if (!state.source_file) {
    // One step over the archive's memory, as a read is.
    const LifetimeRead memory(state.raw_lifetime.get());
    if (!memory.alive()) return estimate_decoder_state(state.record, nullptr, 0);
    return estimate_decoder_state(state.record, state.raw, wanted);
  }
  // The window serves the same bytes again to the first read.
  auto piece = state.source_file->view(state.file_position, wanted);
  if (!piece.ok()) return estimate_decoder_state(state.record, nullptr, 0);
  return estimate_decoder_state(state.record, piece.value().first, piece.value().second);
}

Result<size_t, IoError> EntryReader::read(uint8_t* buffer, size_t len) {
  State& state = *state_;
  if (state.failure) return fail(IoError(*state.failure));
  if (len == 0) return size_t{0};
  // Each read is one step over the archive's memory: teardown of its
  // environment waits for at most this one, and a later one stops here.
  const LifetimeRead memory(state.raw_lifetime.get());
  if (!memory.alive()) {
    state.failure = IoError::custom(kArchiveMemoryGoneText, FailureTag::SourceChanged);
    return fail(IoError(*state.failure));
  }
  auto outcome = state.decoder ? state.read_decoded(buffer, len) : state.read_stored(buffer, len);
  if (!outcome.ok()) {
    state.failure = outcome.error();
    return outcome;
  }
  const size_t n = outcome.value();
  if (n > 0) return n;
  if (state.crc != state.record.crc32) {
    state.failure = IoError::custom("Invalid checksum", FailureTag::Checksum);
    return fail(IoError(*state.failure));
  }
  return size_t{0};
}

ArchiveResult<EntryReader> openEntry(OpenedArchive& archive, size_t index) {
  return openEntry(archive, index, archive.source_file);
}

ArchiveResult<EntryReader> openEntry(OpenedArchive& archive, size_t index, const std::shared_ptr<ArchiveFile>& file) {
  if (index >= archive.entries.size()) return fail(ArchiveError::entry_not_found());
  EntryRecord& record = archive.entries[index];
  if (record.encrypted) {
    return fail(ArchiveError::unsupported("Password required to decrypt file", FailureTag::Encrypted));
  }
  if (!record.data_start) {
    ZV_ASSIGN_OR_RETURN(record.data_start, locate_data(archive, record.local_header_position, file.get()));
  }
  // The one place that decides which methods this build decodes.
  if (record.method != MethodKind::Aes && !decoder_available(record.method)) {
    return fail(ArchiveError::method_unsupported(record.method_raw));
  }
  if (record.aes) return fail(ArchiveError::wrong_password());
  if (record.method == MethodKind::Aes) return fail(ArchiveError::method_unsupported(99));

  auto state = std::make_unique<EntryReader::State>();
  state->record = record;
  const uint64_t data_start = *record.data_start;
  if (data_start < archive.size) {
    const uint64_t available = archive.size - data_start;
    state->raw_remaining = static_cast<size_t>(std::min(record.compressed_size, available));
    if (archive.bytes != nullptr) {
      state->raw = archive.bytes + data_start;
      state->raw_lifetime = archive.bytes_lifetime;
    } else {
      state->source_file = file;
      state->file_position = data_start;
    }
  }
  if (record.method != MethodKind::Stored) {
    auto decoder = make_decoder(record);
    if (!decoder.ok()) return fail(ArchiveError::io(IoError::custom(std::move(decoder).error(), FailureTag::Corrupt)));
    state->decoder = std::move(decoder).value();
  }
  return EntryReader(std::move(state));
}

}  // namespace zv::zip
