// The context model of PPMd variant I revision 1 (Dmitry Shkarin, 2002), the
// model behind ZIP method 98, decoding one symbol at a time.
//
// PPM predicts the next byte from the longest context (the preceding 1..order
// bytes) seen before. A context lists the symbols that followed it with
// frequencies; a symbol not in the list is coded as an escape, after which the
// next shorter context (the suffix) is tried with the symbols already ruled out
// masked. Variant I adds:
//  - information inheritance: a new context starts with a frequency derived
//    from its suffix instead of from scratch;
//  - SEE (secondary escape estimation): escape frequencies of contexts with
//    masked symbols come from adaptive tables indexed by context properties;
//  - a separate adaptive binary model for contexts with a single symbol;
//  - restoration when the fixed memory is exhausted: restart from scratch, cut
//    the model down to its shorter contexts, or freeze it.
// The escape out of the order-0 context (which holds all 256 symbols) is the
// end-of-data marker 7-Zip writes.
//
// Every update rule is part of the format: the decoder must make exactly the
// encoder's model changes to keep decoding. Contexts and states live in the
// SubAllocator's arena and refer to each other by 32-bit offsets.
//
// Context (one 12-byte unit):
//   +0 u8  last_index  number of symbols - 1 (0: a binary context)
//   +1 u8  flags       kFlagRescaled | kFlagHighSymbols | kFlagPrevHigh
//   +2 u16 freq_sum    total of the frequencies plus the escape frequency
//   +4 u32 stats       offset of the state array
//   +8 u32 suffix      offset of the next shorter context (0 at order 0)
// A binary context keeps its single state in place at +2..+7 (symbol, freq,
// successor), over freq_sum and stats.
//
// State (6 bytes): +0 u8 symbol, +1 u8 freq, +2 u32 successor: the context
// that follows this symbol, or a raw offset into the text while that context
// has not been built yet (offset < units_start), or 0.
#pragma once

#include <cstdint>

#include "zip/decode/ppmd/ppmd_range_decoder.h"
#include "zip/decode/ppmd/ppmd_sub_allocator.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZV_PPMD_VERIFY_ACCESS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZV_PPMD_VERIFY_ACCESS 1
#endif
#endif
#ifndef ZV_PPMD_VERIFY_ACCESS
#define ZV_PPMD_VERIFY_ACCESS 0
#endif

namespace zv::zip::ppmd {

inline constexpr unsigned kMinOrder = 2;
inline constexpr unsigned kMaxOrder = 16;

enum class Restoration : unsigned {
  kRestart = 0,
  kCutOff = 1,
  kFreeze = 2,
  // A frozen model: after the first exhaustion in kFreeze mode the model stops
  // growing and only adapts its frequencies.
  kFrozen = 3,
};

// What decode_symbol yields besides a byte value 0..255.
inline constexpr int kEndOfData = -1;
inline constexpr int kCorruptData = -2;

// The model arena addressed by offsets (see the layout above). A small value
// type on purpose: the model's byte stores into the arena may alias any
// object as far as the compiler knows, so a base pointer held in the model
// would be re-read after each of them; each model function copies the view
// into a local variable instead, whose address is never taken.
class Arena {
 public:
  Arena() = default;
  Arena(uint8_t* base, uint32_t size) : base_(base), size_(size) {}

  static constexpr uint32_t kStateSize = 6;

  // In sanitizer builds every access is checked against the arena, so fuzzing
  // proves the claim that no stream can steer an offset out of it; release
  // builds check only where an offset read from the arena is first used as a
  // context (Model::is_unit).
  //
  // `delta` (the field's place in its record) is added in 64 bits, after the
  // offset: a 32-bit sum could wrap, which would keep the compiler from
  // folding it into the load's address.
  uint8_t* field(uint32_t offset, size_t delta, uint32_t len) const {
#if ZV_PPMD_VERIFY_ACCESS
    if (uint64_t{offset} + delta + len > size_) __builtin_trap();
#endif
    (void)len;
    return base_ + size_t{offset} + delta;
  }
  uint8_t* at(uint32_t offset) const { return field(offset, 0, 1); }
  // A hint only: never faults, whatever the offset (no check needed).
  void prefetch(uint32_t offset) const { __builtin_prefetch(base_ + offset); }
  // A state array of `count` states, for loops that walk it by pointer.
  uint8_t* states(uint32_t first, unsigned count) const { return field(first, 0, count * kStateSize); }
  unsigned last_index(uint32_t ctx) const { return *field(ctx, 0, 1); }
  void set_last_index(uint32_t ctx, unsigned v) const { *field(ctx, 0, 1) = static_cast<uint8_t>(v); }
  uint8_t& flags(uint32_t ctx) const { return *field(ctx, 1, 1); }
  unsigned freq_sum(uint32_t ctx) const { return load_u16(field(ctx, 2, 2)); }
  void set_freq_sum(uint32_t ctx, unsigned v) const { store_u16(field(ctx, 2, 2), static_cast<uint16_t>(v)); }
  uint32_t stats(uint32_t ctx) const { return load_u32(field(ctx, 4, 4)); }
  void set_stats(uint32_t ctx, uint32_t v) const { store_u32(field(ctx, 4, 4), v); }
  uint32_t suffix(uint32_t ctx) const { return load_u32(field(ctx, 8, 4)); }
  void set_suffix(uint32_t ctx, uint32_t v) const { store_u32(field(ctx, 8, 4), v); }
  static uint32_t one_state(uint32_t ctx) { return ctx + 2; }

  uint8_t& symbol(uint32_t state) const { return *field(state, 0, 1); }
  uint8_t& freq(uint32_t state) const { return *field(state, 1, 1); }
  uint32_t successor(uint32_t state) const { return load_u32(field(state, 2, 4)); }
  void set_successor(uint32_t state, uint32_t v) const { store_u32(field(state, 2, 4), v); }
  void copy_state(uint32_t to, uint32_t from) const {
    uint8_t tmp[kStateSize];
    std::memcpy(tmp, field(from, 0, kStateSize), kStateSize);
    std::memcpy(field(to, 0, kStateSize), tmp, kStateSize);
  }
  void swap_states(uint32_t a, uint32_t b) const {
    uint8_t tmp[kStateSize];
    std::memcpy(tmp, field(a, 0, kStateSize), kStateSize);
    std::memcpy(field(a, 0, kStateSize), field(b, 0, kStateSize), kStateSize);
    std::memcpy(field(b, 0, kStateSize), tmp, kStateSize);
  }
  // The state of `sym` in a multi-symbol context. The model guarantees it is
  // there (a suffix context holds every symbol of its longer contexts); the
  // search still stops at the last state so no arena state can run it off.
  uint32_t find_state(uint32_t ctx, unsigned sym) const {
    const uint32_t first = stats(ctx);
    const unsigned last = last_index(ctx);
    const uint8_t* const array = states(first, last + 1);
    const uint8_t* s = array;
    const uint8_t* const end = array + size_t{last} * kStateSize;
    while (s[0] != sym && s != end) s += kStateSize;
    return first + static_cast<uint32_t>(s - array);
  }

 private:
  uint8_t* base_ = nullptr;
  [[maybe_unused]] uint32_t size_ = 0;  // for the sanitizer-build checks
};

// Hidden: in the position-independent addon a default-visibility member
// could be interposed, so the compiler would neither inline it nor call it
// directly.
class __attribute__((visibility("hidden"))) Model {
 public:
  Model();

  // Reserves the model memory (bytes); false when it is not available.
  bool reserve(uint32_t memory_bytes) { return memory_.reserve(memory_bytes); }
  // Starts an empty model. `max_order` is kMinOrder..kMaxOrder.
  void start(unsigned max_order, Restoration restoration);

  // Decodes symbols into out[0, out_len) as long as each starts at an input
  // position of at most `last_start`. Returns how many were stored; *stop is
  // 0, or kEndOfData / kCorruptData when that ended the run.
  size_t decode_symbols(RangeDecoder& rc, uint8_t* out, size_t out_len, size_t last_start, int* stop);

 private:
  struct See {
    uint16_t summ;  // scaled escape estimate
    uint8_t shift;  // adaptation speed: low shift adapts fast
    uint8_t count;  // symbols until the next slow-down
  };

  static constexpr uint32_t kStateSize = Arena::kStateSize;
  bool is_unit(uint32_t offset) const { return offset >= memory_.units_start_ && offset <= memory_.size() - kUnitSize; }

  // The per-symbol steps are forced inline: they run for nearly every byte.
#define ZV_PPMD_HOT [[gnu::always_inline]] inline
  // Decodes one symbol: 0..255, kEndOfData or kCorruptData.
  ZV_PPMD_HOT int decode_symbol(RangeDecoder& rc);
  ZV_PPMD_HOT uint16_t& binary_probability();
  ZV_PPMD_HOT See* escape_estimator(unsigned masked_last_index, uint32_t* out_escape_freq);

  void restart();
  ZV_PPMD_HOT void next_context();
  ZV_PPMD_HOT void update_first_symbol();  // the most probable symbol of the context
  ZV_PPMD_HOT void update_other_symbol();  // another symbol of the first context tried
  ZV_PPMD_HOT void update_after_escape();  // a symbol found after one or more escapes
#undef ZV_PPMD_HOT
  void rescale();
  void update_model();
  uint32_t create_successors(bool skip_found, uint32_t known_state, uint32_t ctx);
  uint32_t reduce_order(uint32_t known_state, uint32_t ctx);
  void restore_model(uint32_t failed_ctx, uint32_t found_successor);
  void refresh(uint32_t ctx, unsigned old_units, unsigned scale);
  uint32_t cut_off(uint32_t ctx, unsigned order);
  uint32_t remove_binary_contexts(uint32_t ctx, unsigned order);

  SubAllocator memory_;
  Arena arena_;

  uint32_t min_context_ = 0;   // the context the next symbol is coded in
  uint32_t max_context_ = 0;   // the longest context of the current position
  uint32_t found_state_ = 0;   // the state of the symbol just decoded
  unsigned order_fall_ = 0;    // how far below the longest context we are
  unsigned init_escape_ = 0;   // escape estimate for contexts that turn non-binary
  unsigned prev_success_ = 0;  // the last symbol was the most probable one
  unsigned max_order_ = 0;
  Restoration restoration_ = Restoration::kRestart;
  int32_t run_length_ = 0;  // run of successes; negative while ramping up
  int32_t initial_run_length_ = 0;
  bool broken_ = false;  // an invariant failed: the stream is rejected

  uint8_t symbols_to_bs_index_[256];  // binary model column by suffix size
  uint8_t symbols_to_index_[260];     // size class of a symbol count
  uint8_t binary_row_of_freq_[256];   // binary model row by state frequency
  See see_[24][32];
  See dummy_see_;
  uint16_t binary_summ_[25][64];
};

}  // namespace zv::zip::ppmd
