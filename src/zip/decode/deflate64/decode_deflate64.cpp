// Deflate64 (ZIP method 9): a streaming decoder of our own.
//
// Deflate64 is RFC 1951 Deflate with three changes: a 64 KiB window, length
// code 285 meaning 3 plus 16 extra bits (matches of up to 65538 bytes), and
// distance codes 30 and 31 (base 32769 and 49153, 14 extra bits each).
//
// Shape of the decoder:
// - Decoded bytes go into one linear buffer: up to 64 KiB of history (the
//   farthest a distance reaches) followed by room for new output. Every match
//   reads from the same buffer, so no copy ever wraps around. New output is
//   handed to the caller from there; when the room runs low and everything
//   has been handed out, the last 64 KiB slide to the front. Decoding runs
//   ahead of the caller by at most the room. With the tables the decoder
//   holds about 155 KiB, whatever the entry's size.
// - Input arrives in windows that may end anywhere, even one byte at a time.
//   Bits live in a 64-bit buffer. The slow path pulls one byte at a time and
//   only when the next step needs more bits, which keeps fewer than 8 bits
//   buffered between steps: nothing past the end of the stream is consumed,
//   and a stored block starts right on the byte it names.
// - Stream state is an explicit stage, so decoding can stop between any two
//   steps (header fields, code lengths, symbols, match copies) and resume
//   with the next window.
// - Inside a Huffman block, when at least kFastInputMargin input bytes and
//   kFastOutputMargin bytes of room are left, a fast loop refills the bit
//   buffer 64 bits at a time and decodes without stage bookkeeping. It gives
//   unused whole bytes back to the window when it stops.
//
// Every malformed stream fails with "invalid deflate64", and so does a
// truncated one once the caller says the input has ended.
#include "zip/decode/deflate64/decode_deflate64.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "zip/decode/deflate64/deflate64_huffman.h"

namespace zv::zip {
namespace {

using namespace deflate64;  // NOLINT: the tables and entry helpers are this file's vocabulary

constexpr const char* kInvalidDeflate64 = "invalid deflate64";

// The largest distance is 49153 + 2^14 - 1 = 65536.
constexpr size_t kHistoryBytes = size_t{64} << 10;
// Room for new output after the history. The slide moves 64 KiB once per
// this many decoded bytes; a larger room saves slides but measured no faster
// (a 64 KiB memmove is a few microseconds).
constexpr size_t kRoomBytes = size_t{64} << 10;
constexpr size_t kBufferBytes = kHistoryBytes + kRoomBytes;

// Match lengths up to 258 are the ones ordinary Deflate also has; only code
// 285 with its 16 extra bits goes beyond.
constexpr size_t kMaxOrdinaryMatch = 258;
// Fast match copies move 8 bytes at a time and may write up to 7 bytes past
// the match's end (bytes that later output overwrites).
constexpr size_t kCopyOverrun = 8;
constexpr size_t kFastOutputMargin = kMaxOrdinaryMatch + kCopyOverrun;
// One fast iteration refills twice (for the symbol and for the distance),
// each time reading 8 bytes and advancing at most 7.
constexpr size_t kFastInputMargin = 16;
// A distance codeword plus its extra bits.
constexpr unsigned kMaxDistanceBits = kMaxCodeBits + 14;

// Why a stream is invalid. The caller sees only "invalid deflate64"; the
// kinds document the checks and make them easy to find.
enum class StreamFault {
  kBadBlockType,           // BTYPE 3
  kStoredLengthMismatch,   // NLEN is not the complement of LEN
  kBadCodeLengths,         // over-subscribed or incomplete code, no end-of-block code
  kRepeatWithoutPrevious,  // code-length symbol 16 as the first length
  kTooManyLengths,         // a repeat runs past HLIT + HDIST lengths
  kInvalidCode,            // bits that are no codeword, or literal/length 286/287
  kDistanceTooFar,         // a match reaching before the first byte
  kTruncated,              // input ended inside the stream
};

template <typename T>
using StreamResult = Result<T, StreamFault>;

enum class Stage : uint8_t {
  kBlockHeader,     // BFINAL, BTYPE
  kStoredHeader,    // LEN, NLEN (after skipping to a byte boundary)
  kStoredCopy,      // stored_remaining_ bytes to copy
  kDynamicHeader,   // HLIT, HDIST, HCLEN
  kPrecodeLengths,  // HCLEN 3-bit lengths in kPrecodeOrder
  kCodeLengths,     // HLIT + HDIST lengths coded with the precode
  kBlockBody,       // literal/length symbols
  kMatchDistance,   // match_length_ known, distance next
  kMatchCopy,       // match_length_ bytes still to copy from match_distance_ back
  kDone,            // past the final block's end
};

// Why the stage machine stopped without failing.
enum class Blocker {
  kNeedInput,  // the window is used up
  kNeedRoom,   // the output room is full
  kDone,       // the final block has ended
};

// RFC 1951 3.2.7: the order in which the precode's lengths are sent.
constexpr std::array<uint8_t, kPrecodeSymbols> kPrecodeOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr uint64_t low_bits_mask(unsigned n) { return (uint64_t{1} << n) - 1; }  // n < 64

inline uint64_t load_u64_le(const uint8_t* p) {
  uint64_t value;
  std::memcpy(&value, p, sizeof value);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  value = __builtin_bswap64(value);
#endif
  return value;
}

struct InputCursor {
  const uint8_t* const begin;  // start of this call's window
  const uint8_t* next;
  const uint8_t* const end;
};

// A decoded codeword with the extra bits that follow it.
struct Symbol {
  uint32_t entry;
  uint32_t extra;
};

// Copies a match of `length` bytes from `distance` back. Overlap is the
// normal case (distance < length repeats a pattern), so this is not memmove:
// each output byte must see the bytes written just before it.
inline uint8_t* copy_match_fast(uint8_t* out, size_t distance, size_t length) {
  const uint8_t* from = out - distance;
  uint8_t* const end = out + length;
  if (distance >= kCopyOverrun) {
    // Each 8-byte chunk reads only bytes already final, because the chunk's
    // source ends at least `distance` >= 8 bytes before its destination.
    do {
      std::memcpy(out, from, 8);
      out += 8;
      from += 8;
    } while (out < end);
  } else if (distance == 1) {
    std::memset(out, *from, length);
  } else {
    while (out < end) *out++ = *from++;
  }
  return end;
}

// The same without writing past the match, for the room's tail: copies in
// chunks that never overlap their source, doubling as the pattern grows.
inline void copy_match_exact(uint8_t* out, size_t distance, size_t length) {
  const uint8_t* const from = out - distance;
  size_t copied = 0;
  while (copied < length) {
    // Bytes [from, out + copied) repeat with period `distance`, so any prefix
    // of them is the right continuation.
    const size_t chunk = std::min(length - copied, static_cast<size_t>(out + copied - from));
    std::memcpy(out + copied, from, chunk);
    copied += chunk;
  }
}

class Deflate64Decoder final : public StreamDecoder {
 public:
  Deflate64Decoder() : buffer_(new uint8_t[kBufferBytes]) {}

  DecodeResult decode(const uint8_t* in, size_t in_len, bool input_ended, uint8_t* out, size_t out_cap) override {
    if (failed_) return fail(std::string(kInvalidDeflate64));
    InputCursor input{in, in, in + in_len};
    size_t produced = 0;
    bool starved = false;
    for (;;) {
      produced += deliver(out + produced, out_cap - produced);
      if (pending() > 0 || stage_ == Stage::kDone) break;  // caller's buffer full, or all done
      make_room();
      auto outcome = run(input);
      if (!outcome.ok()) {
        failed_ = true;
        return fail(std::string(kInvalidDeflate64));
      }
      if (outcome.value() == Blocker::kNeedInput) {
        produced += deliver(out + produced, out_cap - produced);
        starved = true;
        break;
      }
      // kNeedRoom or kDone: hand out what was staged and go on.
    }
    DecodeProgress progress;
    progress.consumed = static_cast<size_t>(input.next - in);
    progress.produced = produced;
    progress.finished = stage_ == Stage::kDone && pending() == 0;
    // Input has ended inside the stream: the next call could do no more than
    // this one, so fail now rather than report no progress.
    if (starved && input_ended && progress.consumed == 0 && progress.produced == 0) {
      failed_ = true;
      return fail(std::string(kInvalidDeflate64));
    }
    return progress;
  }

 private:
  size_t pending() const { return write_pos_ - flush_pos_; }
  size_t room() const { return kBufferBytes - write_pos_; }

  size_t deliver(uint8_t* out, size_t out_cap) {
    const size_t n = std::min(pending(), out_cap);
    if (n > 0) std::memcpy(out, buffer_.get() + flush_pos_, n);
    flush_pos_ += n;
    return n;
  }

  // Called with everything handed out; when the room runs low, keep only the
  // last 64 KiB as history.
  void make_room() {
    if (room() >= kFastOutputMargin || write_pos_ <= kHistoryBytes) return;
    const size_t drop = write_pos_ - kHistoryBytes;
    std::memmove(buffer_.get(), buffer_.get() + drop, kHistoryBytes);
    write_pos_ -= drop;
    flush_pos_ -= drop;
  }

  // --- bits ---------------------------------------------------------------

  // Makes at least `n` (<= 32) bits available, one byte at a time; false if
  // the window ran out first (the bytes taken stay in the bit buffer).
  bool pull_bits(unsigned n, InputCursor& input) {
    while (bit_count_ < n) {
      if (input.next == input.end) return false;
      bit_buffer_ |= uint64_t{*input.next++} << bit_count_;
      bit_count_ += 8;
    }
    return true;
  }
  uint32_t take_bits(unsigned n) {
    const uint32_t value = static_cast<uint32_t>(bit_buffer_ & low_bits_mask(n));
    bit_buffer_ >>= n;
    bit_count_ -= n;
    return value;
  }

  // Decodes one codeword and its extra bits near the ends of the window or
  // the room. Bits beyond bit_count_ are zero, so the table lookup on a short
  // buffer finds the codeword the known bits begin: if that codeword and its
  // extra bits fit in what is known, more bits cannot change it (a prefix
  // code); if not, one more byte is needed. nullopt: the window ran out.
  template <typename Table>
  StreamResult<std::optional<Symbol>> read_symbol(const Table& table, InputCursor& input) {
    for (;;) {
      uint32_t entry = table.entries[bit_buffer_ & Table::primary_mask];
      unsigned code_bits = entry_code_bits(entry);
      if (entry_kind(entry) == TableEntryKind::kSubtable) {
        const uint64_t index = (bit_buffer_ >> Table::primary_bits) & low_bits_mask(entry_extra_bits(entry));
        entry = table.entries[entry_value(entry) + index];
        code_bits += entry_code_bits(entry);
      }
      const unsigned extra_bits = entry_kind(entry) == TableEntryKind::kInvalid ? 0 : entry_extra_bits(entry);
      if (code_bits + extra_bits <= bit_count_) {
        if (entry_kind(entry) == TableEntryKind::kInvalid) return fail(StreamFault::kInvalidCode);
        take_bits(code_bits);
        return std::optional<Symbol>(Symbol{entry, take_bits(extra_bits)});
      }
      if (input.next == input.end) return std::optional<Symbol>();
      bit_buffer_ |= uint64_t{*input.next++} << bit_count_;
      bit_count_ += 8;
    }
  }

  // --- stages -------------------------------------------------------------

  // Runs the stage machine until it needs input or room, or the stream ends.
  // Termination: every pass through the loop either returns or consumes
  // input, writes output, or moves to a later stage of the same block (the
  // only backward moves, to kBlockHeader and kBlockBody, follow consumed
  // bits or written bytes).
  StreamResult<Blocker> run(InputCursor& input) {
    for (;;) {
      switch (stage_) {
        case Stage::kBlockHeader: {
          if (!pull_bits(3, input)) return Blocker::kNeedInput;
          final_block_ = take_bits(1) != 0;
          switch (take_bits(2)) {
            case 0:
              // Stored: skip to the byte boundary. The bits left over are all
              // in the current byte (fewer than 8 are buffered between steps).
              take_bits(bit_count_ & 7);
              stage_ = Stage::kStoredHeader;
              break;
            case 1:
              if (!fixed_tables_loaded_) {
                build_fixed_tables(litlen_, distance_);
                fixed_tables_loaded_ = true;
              }
              stage_ = Stage::kBlockBody;
              break;
            case 2: stage_ = Stage::kDynamicHeader; break;
            default: return fail(StreamFault::kBadBlockType);
          }
          break;
        }
        case Stage::kStoredHeader: {
          if (!pull_bits(32, input)) return Blocker::kNeedInput;
          const uint32_t length = take_bits(16);
          const uint32_t complement = take_bits(16);
          if ((length ^ complement) != 0xFFFF) return fail(StreamFault::kStoredLengthMismatch);
          stored_remaining_ = length;
          stage_ = Stage::kStoredCopy;
          break;
        }
        case Stage::kStoredCopy: {
          ZV_ASSIGN_OR_RETURN(const std::optional<Blocker> blocker, copy_stored(input));
          if (blocker) return *blocker;
          stage_ = end_of_block_stage();
          break;
        }
        case Stage::kDynamicHeader: {
          if (!pull_bits(14, input)) return Blocker::kNeedInput;
          // HLIT may announce up to 288 literal/length lengths; 286 and 287
          // are then part of the code but fail if a block uses them.
          num_litlen_lengths_ = 257 + take_bits(5);
          num_distance_lengths_ = 1 + take_bits(5);  // all 32 distance codes are Deflate64's
          num_precode_lengths_ = 4 + take_bits(4);
          precode_lengths_.fill(0);
          lengths_read_ = 0;
          stage_ = Stage::kPrecodeLengths;
          break;
        }
        case Stage::kPrecodeLengths: {
          while (lengths_read_ < num_precode_lengths_) {
            if (!pull_bits(3, input)) return Blocker::kNeedInput;
            precode_lengths_[kPrecodeOrder[lengths_read_++]] = static_cast<uint8_t>(take_bits(3));
          }
          if (!build_precode_table(precode_lengths_, precode_).ok()) {
            return fail(StreamFault::kBadCodeLengths);
          }
          code_lengths_.fill(0);
          lengths_read_ = 0;
          stage_ = Stage::kCodeLengths;
          break;
        }
        case Stage::kCodeLengths: {
          ZV_ASSIGN_OR_RETURN(const bool complete, read_code_lengths(input));
          if (!complete) return Blocker::kNeedInput;
          ZV_TRY(build_dynamic_tables());
          stage_ = Stage::kBlockBody;
          break;
        }
        case Stage::kBlockBody: {
          if (static_cast<size_t>(input.end - input.next) >= kFastInputMargin && room() >= kFastOutputMargin) {
            ZV_TRY(decode_fast(input));
            break;  // the fast loop stopped at a margin, a block end or a long match
          }
          if (room() == 0) return Blocker::kNeedRoom;  // before the symbol: a literal needs a byte
          ZV_ASSIGN_OR_RETURN(const std::optional<Symbol> symbol, read_symbol(litlen_, input));
          if (!symbol) return Blocker::kNeedInput;
          switch (entry_kind(symbol->entry)) {
            case TableEntryKind::kLiteral:
              buffer_[write_pos_++] = static_cast<uint8_t>(entry_value(symbol->entry));
              break;
            case TableEntryKind::kEndOfBlock: stage_ = end_of_block_stage(); break;
            default:  // kBase: read_symbol never returns kInvalid or kSubtable
              match_length_ = entry_value(symbol->entry) + symbol->extra;
              stage_ = Stage::kMatchDistance;
              break;
          }
          break;
        }
        case Stage::kMatchDistance: {
          ZV_ASSIGN_OR_RETURN(const std::optional<Symbol> symbol, read_symbol(distance_, input));
          if (!symbol) return Blocker::kNeedInput;
          match_distance_ = entry_value(symbol->entry) + symbol->extra;
          // The buffer holds every byte produced so far or the last 64 KiB
          // of them, which is as far as any distance reaches.
          if (match_distance_ > write_pos_) return fail(StreamFault::kDistanceTooFar);
          stage_ = Stage::kMatchCopy;
          break;
        }
        case Stage::kMatchCopy: {
          if (room() == 0) return Blocker::kNeedRoom;
          const size_t n = std::min<size_t>(match_length_, room());
          copy_match_exact(buffer_.get() + write_pos_, match_distance_, n);
          write_pos_ += n;
          match_length_ -= static_cast<uint32_t>(n);
          if (match_length_ == 0) stage_ = Stage::kBlockBody;
          break;
        }
        case Stage::kDone: return Blocker::kDone;
      }
    }
  }

  Stage end_of_block_stage() const { return final_block_ ? Stage::kDone : Stage::kBlockHeader; }

  // Copies what it can of a stored block; nullopt once the block is complete.
  StreamResult<std::optional<Blocker>> copy_stored(InputCursor& input) {
    while (stored_remaining_ > 0) {
      if (room() == 0) return std::optional<Blocker>(Blocker::kNeedRoom);
      // Whole bytes already pulled into the bit buffer come first. Between
      // steps fewer than 8 bits are buffered, so this does not happen today;
      // it keeps stored blocks right should that ever change.
      if (bit_count_ >= 8) {
        buffer_[write_pos_++] = static_cast<uint8_t>(take_bits(8));
        --stored_remaining_;
        continue;
      }
      const size_t available = static_cast<size_t>(input.end - input.next);
      if (available == 0) return std::optional<Blocker>(Blocker::kNeedInput);
      const size_t n = std::min({static_cast<size_t>(stored_remaining_), room(), available});
      std::memcpy(buffer_.get() + write_pos_, input.next, n);
      input.next += n;
      write_pos_ += n;
      stored_remaining_ -= static_cast<uint32_t>(n);
    }
    return std::optional<Blocker>();
  }

  // Reads code lengths until HLIT + HDIST are known (true) or the window
  // runs out (false). A repeat symbol and its count are read as one step, so
  // a repeat is never left half done between calls.
  StreamResult<bool> read_code_lengths(InputCursor& input) {
    const size_t total = num_litlen_lengths_ + num_distance_lengths_;
    while (lengths_read_ < total) {
      ZV_ASSIGN_OR_RETURN(const std::optional<Symbol> symbol, read_symbol(precode_, input));
      if (!symbol) return false;
      const uint32_t value = entry_value(symbol->entry);
      if (value < 16) {
        code_lengths_[lengths_read_++] = static_cast<uint8_t>(value);
        continue;
      }
      uint8_t repeated = 0;
      size_t count = 0;
      if (value == 16) {
        if (lengths_read_ == 0) return fail(StreamFault::kRepeatWithoutPrevious);
        repeated = code_lengths_[lengths_read_ - 1];
        count = 3 + symbol->extra;
      } else if (value == 17) {
        count = 3 + symbol->extra;
      } else {
        count = 11 + symbol->extra;
      }
      if (count > total - lengths_read_) return fail(StreamFault::kTooManyLengths);
      std::fill_n(code_lengths_.begin() + lengths_read_, count, repeated);
      lengths_read_ += count;
    }
    return true;
  }

  StreamResult<Unit> build_dynamic_tables() {
    // Without an end-of-block code no block could ever end.
    if (code_lengths_[256] == 0) return fail(StreamFault::kBadCodeLengths);
    std::array<uint8_t, kLitLenSymbols> litlen_lengths{};
    std::array<uint8_t, kDistanceSymbols> distance_lengths{};
    std::copy_n(code_lengths_.begin(), num_litlen_lengths_, litlen_lengths.begin());
    std::copy_n(code_lengths_.begin() + num_litlen_lengths_, num_distance_lengths_, distance_lengths.begin());
    fixed_tables_loaded_ = false;
    if (!build_litlen_table(litlen_lengths, litlen_).ok() || !build_distance_table(distance_lengths, distance_).ok()) {
      return fail(StreamFault::kBadCodeLengths);
    }
    return Unit{};
  }

  // The hot loop of a Huffman block. Runs while both margins hold and leaves
  // stage_ at kBlockBody (margin reached), kBlockHeader/kDone (block ended)
  // or kMatchCopy (a match longer than the room left).
  StreamResult<Unit> decode_fast(InputCursor& input) {
    const uint8_t* in = input.next;
    const uint8_t* const in_last = input.end - kFastInputMargin;
    uint8_t* const window = buffer_.get();
    uint8_t* out = window + write_pos_;
    uint8_t* const out_end = window + kBufferBytes;
    uint8_t* const out_last = out_end - kFastOutputMargin;
    const uint32_t* const litlen = litlen_.entries.data();
    const uint32_t* const distance_table = distance_.entries.data();
    uint64_t bits = bit_buffer_;
    unsigned count = bit_count_;
    std::optional<StreamFault> fault;

    // Tops the bit buffer up to 56-63 bits with one unaligned load. Bits
    // above `count` may already hold later input; OR-ing in the same bytes
    // at the same positions leaves them unchanged.
    auto refill = [&] {
      bits |= load_u64_le(in) << count;
      in += (63 - count) >> 3;
      count |= 56;
    };
    auto consume = [&](unsigned n) {
      bits >>= n;
      count -= n;
    };

    while (in <= in_last && out <= out_last) {
      refill();
      uint32_t entry = litlen[bits & LitLenTable::primary_mask];
      if (entry_kind(entry) == TableEntryKind::kSubtable) {
        consume(kLitLenPrimaryBits);
        entry = litlen[entry_value(entry) + (bits & low_bits_mask(entry_extra_bits(entry)))];
      }
      consume(entry_code_bits(entry));
      if (entry_is_literal(entry)) {
        *out++ = static_cast<uint8_t>(entry_value(entry));
        // Up to 41 bits remain after one codeword; a second literal often
        // follows and needs no refill.
        if (count >= kMaxCodeBits) {
          entry = litlen[bits & LitLenTable::primary_mask];
          if (entry_is_literal(entry)) {
            consume(entry_code_bits(entry));
            *out++ = static_cast<uint8_t>(entry_value(entry));
          }
        }
        continue;
      }
      if (entry_kind(entry) != TableEntryKind::kBase) {
        if (entry_kind(entry) == TableEntryKind::kEndOfBlock) {
          stage_ = end_of_block_stage();
        } else {
          fault = StreamFault::kInvalidCode;
        }
        break;
      }
      const unsigned length_extra = entry_extra_bits(entry);
      const size_t length = entry_value(entry) + (bits & low_bits_mask(length_extra));
      consume(length_extra);

      if (count < kMaxDistanceBits) refill();
      entry = distance_table[bits & DistanceTable::primary_mask];
      if (entry_kind(entry) == TableEntryKind::kSubtable) {
        consume(kDistancePrimaryBits);
        entry = distance_table[entry_value(entry) + (bits & low_bits_mask(entry_extra_bits(entry)))];
      }
      consume(entry_code_bits(entry));
      if (entry_kind(entry) != TableEntryKind::kBase) {
        fault = StreamFault::kInvalidCode;
        break;
      }
      const unsigned distance_extra = entry_extra_bits(entry);
      const size_t distance = entry_value(entry) + (bits & low_bits_mask(distance_extra));
      consume(distance_extra);
      if (distance > static_cast<size_t>(out - window)) {
        fault = StreamFault::kDistanceTooFar;
        break;
      }
      if (length + kCopyOverrun > static_cast<size_t>(out_end - out)) {
        // Only code 285 gets here: leave the match to the exact copier,
        // which works through the room and slides as needed.
        match_length_ = static_cast<uint32_t>(length);
        match_distance_ = static_cast<uint32_t>(distance);
        stage_ = Stage::kMatchCopy;
        break;
      }
      out = copy_match_fast(out, distance, length);
    }

    // Give whole unused bytes back to the window (only this call's), so that
    // fewer than 8 bits stay buffered and nothing past the stream is taken.
    const unsigned give_back = std::min<unsigned>(count >> 3, static_cast<unsigned>(in - input.begin));
    in -= give_back;
    count -= give_back * 8;
    bits &= low_bits_mask(count);
    input.next = in;
    bit_buffer_ = bits;
    bit_count_ = count;
    write_pos_ = static_cast<size_t>(out - window);
    if (fault) return fail(*fault);
    return Unit{};
  }

  // Output: bytes [0, write_pos_) are decoded, [flush_pos_, write_pos_) are
  // not yet handed out.
  std::unique_ptr<uint8_t[]> buffer_;
  size_t write_pos_ = 0;
  size_t flush_pos_ = 0;

  // Input bits not yet used; bits above bit_count_ are zero outside the fast loop.
  uint64_t bit_buffer_ = 0;
  unsigned bit_count_ = 0;

  Stage stage_ = Stage::kBlockHeader;
  bool final_block_ = false;
  bool failed_ = false;

  // Block headers.
  uint32_t stored_remaining_ = 0;
  size_t num_litlen_lengths_ = 0;
  size_t num_distance_lengths_ = 0;
  size_t num_precode_lengths_ = 0;
  size_t lengths_read_ = 0;
  std::array<uint8_t, kPrecodeSymbols> precode_lengths_{};
  std::array<uint8_t, kLitLenSymbols + kDistanceSymbols> code_lengths_{};

  // The match being copied.
  uint32_t match_length_ = 0;
  uint32_t match_distance_ = 0;

  bool fixed_tables_loaded_ = false;
  PrecodeTable precode_;
  LitLenTable litlen_;
  DistanceTable distance_;
};

}  // namespace

DecoderResult make_deflate64_decoder() { return DecoderPtr(std::make_unique<Deflate64Decoder>()); }

}  // namespace zv::zip
