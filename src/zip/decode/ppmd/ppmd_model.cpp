// PPMd variant I revision 1: symbol decoding and the model updates that keep
// the decoder in step with the encoder. See ppmd_model.h for the data layout.
#include "zip/decode/ppmd/ppmd_model.h"

#include <algorithm>
#include <cstring>

namespace zv::zip::ppmd {
namespace {

constexpr unsigned kMaxFreq = 124;
constexpr unsigned kIntBits = 7;
constexpr unsigned kPeriodBits = 7;
constexpr unsigned kBinScale = 1u << (kIntBits + kPeriodBits);  // binary model total

constexpr uint8_t kFlagRescaled = 1 << 2;
constexpr uint8_t kFlagHighSymbols = 1 << 3;  // some symbol >= 0x40 in the context
constexpr uint8_t kFlagPrevHigh = 1 << 4;     // the symbol leading to it was >= 0x40

// Variant I splits the statistics by whether symbols are in the upper three
// quarters of the byte range (letters and above), which separates text from
// punctuation and binary data well.
inline uint8_t high_symbol_flag(unsigned sym) { return sym >= 0x40 ? kFlagHighSymbols : 0; }
inline uint8_t prev_high_flag(unsigned sym) { return sym >= 0x40 ? kFlagPrevHigh : 0; }

// Escape estimate for a context that just turned non-binary, by the binary
// model's probability of its symbol (upper 4 bits).
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
// Initial escape estimates of the binary model, by its column class.
constexpr uint16_t kInitBinaryEscape[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

// The binary model's probability moves 1/128 of the way towards the outcome.
inline unsigned probability_mean(unsigned prob) { return (prob + (1u << (kPeriodBits - 2))) >> kPeriodBits; }

}  // namespace

Model::Model() {
  symbols_to_bs_index_[0] = 0;
  symbols_to_bs_index_[1] = 2;
  std::memset(symbols_to_bs_index_ + 2, 4, 9);
  std::memset(symbols_to_bs_index_ + 11, 6, 256 - 11);

  // Counts 0..4 map to themselves; then each class m covers m - 4 counts.
  unsigned i = 0;
  for (; i < 5; i++) symbols_to_index_[i] = static_cast<uint8_t>(i);
  for (unsigned m = i, left = 1; i < 260; i++) {
    symbols_to_index_[i] = static_cast<uint8_t>(m);
    if (--left == 0) left = ++m - 4;
  }

  // Binary states never exceed frequency 196; the table is total anyway.
  for (unsigned f = 0; f < 256; f++) {
    const unsigned clamped = std::clamp(f, 1u, 196u);
    binary_row_of_freq_[f] = std::min<uint8_t>(symbols_to_index_[clamped - 1], 24);
  }
}

void Model::start(unsigned max_order, Restoration restoration) {
  max_order_ = max_order;
  restoration_ = restoration;
  arena_ = Arena(memory_.base(), memory_.size());
  memory_.set_stamp_freed_units(restoration >= Restoration::kFreeze);
  broken_ = false;
  init_escape_ = 0;
  restart();
}

void Model::restart() {
  const Arena m = arena_;
  memory_.reset();
  order_fall_ = max_order_;
  run_length_ = initial_run_length_ = -static_cast<int32_t>(std::min(max_order_, 12u)) - 1;
  prev_success_ = 0;

  // The order-0 context with all 256 symbols at frequency 1: it never loses a
  // symbol, which is why escaping from it can mark the end of the data.
  const uint32_t root = memory_.hi_unit_ -= kUnitSize;
  const uint32_t states = memory_.lo_unit_;
  memory_.lo_unit_ += 256 / 2 * kUnitSize;
  min_context_ = max_context_ = root;
  found_state_ = states;
  m.flags(root) = 0;
  m.set_last_index(root, 255);
  m.set_freq_sum(root, 256 + 1);
  m.set_stats(root, states);
  m.set_suffix(root, 0);
  for (unsigned sym = 0; sym < 256; sym++) {
    const uint32_t s = states + sym * kStateSize;
    m.symbol(s) = static_cast<uint8_t>(sym);
    m.freq(s) = 1;
    m.set_successor(s, 0);
  }

  for (unsigned row = 0, count = 0; row < 25; row++) {
    while (symbols_to_index_[count] == row) count++;
    for (unsigned k = 0; k < 8; k++) {
      const uint16_t value = static_cast<uint16_t>(kBinScale - kInitBinaryEscape[k] / (count + 1));
      for (unsigned col = 0; col < 64; col += 8) binary_summ_[row][k + col] = value;
    }
  }
  for (unsigned row = 0, count = 0; row < 24; row++) {
    while (symbols_to_index_[count + 3] == row + 3) count++;
    const uint16_t summ = static_cast<uint16_t>((2 * count + 5) << (kPeriodBits - 4));
    for (See& see : see_[row]) see = See{summ, kPeriodBits - 4, 7};
  }
  // Used for the order-0 context, whose escape frequency is fixed at 1; it
  // never adapts (shift at the period limit).
  dummy_see_ = See{0, kPeriodBits, 64};
}

uint16_t& Model::binary_probability() {
  const Arena m = arena_;
  const uint32_t ctx = min_context_;
  const unsigned row = binary_row_of_freq_[m.freq(m.one_state(ctx))];
  const unsigned col =
      symbols_to_bs_index_[m.last_index(m.suffix(ctx))] + prev_success_ + m.flags(ctx) + ((run_length_ >> 26) & 0x20);
  return binary_summ_[row][col & 63];
}

Model::See* Model::escape_estimator(unsigned masked_last_index, uint32_t* out_escape_freq) {
  const Arena m = arena_;
  const uint32_t ctx = min_context_;
  const unsigned last = m.last_index(ctx);
  if (last == 255) {
    *out_escape_freq = 1;
    return &dummy_see_;
  }
  // last is 1..254 here (a context reached by an escape holds more symbols
  // than the one escaped from), so the row is 0..23.
  const unsigned row = symbols_to_index_[last + 2] - 3;
  const unsigned col = (m.freq_sum(ctx) > 11 * (last + 1)) +
                       2 * (2 * last < m.last_index(m.suffix(ctx)) + masked_last_index) + m.flags(ctx);
  See* see = &see_[row < 24 ? row : 23][col & 31];
  const unsigned summ = see->summ;
  const unsigned estimate = summ >> see->shift;
  see->summ = static_cast<uint16_t>(summ - estimate);
  *out_escape_freq = estimate + (estimate == 0);
  return see;
}

size_t Model::decode_symbols(RangeDecoder& rc, uint8_t* out, size_t out_len, size_t last_start, int* stop) {
  // A copy whose address never leaves this function: the compiler keeps the
  // coder in registers across the model updates called out of line.
  RangeDecoder coder = rc;
  uint8_t* next = out;
  uint8_t* const end = out + out_len;
  int status = 0;
  while (next != end && coder.position() <= last_start) {
    const int sym = decode_symbol(coder);
    if (sym < 0) {
      status = sym;
      break;
    }
    *next++ = static_cast<uint8_t>(sym);
  }
  rc = coder;
  *stop = status;
  return static_cast<size_t>(next - out);
}

int Model::decode_symbol(RangeDecoder& rc) {
  const Arena m = arena_;
  if (broken_) return kCorruptData;
  // 0xFF: the symbol may still come; 0: ruled out by an escape.
  uint8_t allowed[256];
  uint32_t ctx = min_context_;

  if (m.last_index(ctx) != 0) {
    const unsigned num = m.last_index(ctx) + 1;
    const uint32_t first = m.stats(ctx);
    const uint8_t* const states = m.states(first, num);
    // The most probable state's successor is the likely next context, and
    // an escape or the update goes on to the suffix: asking for both now
    // overlaps their cache misses with this symbol's decoding.
    m.prefetch(load_u32(states + 2));
    m.prefetch(m.suffix(ctx));
    // 7-Zip caps the total at the range so that the scaled range never becomes
    // zero; a sane model stays far below, but the encoder applies the same cap.
    const uint32_t total = std::min<uint32_t>(m.freq_sum(ctx), rc.range());
    const uint32_t count = rc.threshold(total);
    uint32_t high = states[1];
    if (count < high) {
      rc.decode(0, high);
      found_state_ = first;
      const int sym = states[0];
      update_first_symbol();
      return sym;
    }
    prev_success_ = 0;
    for (unsigned i = 1; i < num; i++) {
      const uint8_t* const s = states + i * kStateSize;
      high += s[1];
      if (high > count) {
        rc.decode(high - s[1], s[1]);
        found_state_ = first + i * kStateSize;
        const int sym = s[0];
        update_other_symbol();
        return sym;
      }
    }
    if (count >= total) return kCorruptData;
    rc.decode(high, total - high);
    std::memset(allowed, 0xFF, sizeof(allowed));
#pragma GCC unroll 4
    for (unsigned i = 0; i < num; i++) allowed[states[i * kStateSize]] = 0;
  } else {
    const uint32_t s = m.one_state(ctx);
    m.prefetch(m.successor(s));  // the likely next context, as above
    uint16_t& prob = binary_probability();
    const unsigned p = prob;
    if (rc.decode_bit_is_zero(p)) {
      prob = static_cast<uint16_t>(p + (1u << kIntBits) - probability_mean(p));
      found_state_ = s;
      const int sym = m.symbol(s);
      prev_success_ = 1;
      run_length_++;
      m.freq(s) = static_cast<uint8_t>(m.freq(s) + (m.freq(s) < 196));
      next_context();
      return sym;
    }
    prob = static_cast<uint16_t>(p - probability_mean(p));
    init_escape_ = kExpEscape[prob >> 10];
    std::memset(allowed, 0xFF, sizeof(allowed));
    allowed[m.symbol(s)] = 0;
    prev_success_ = 0;
  }

  for (;;) {
    // Skip suffixes that hold no symbol beyond those already masked. Every
    // step goes to a shorter context, so this ends at order 0 at the latest.
    const unsigned masked_last = m.last_index(ctx);
    do {
      order_fall_++;
      ctx = m.suffix(ctx);
      if (ctx == 0) return kEndOfData;
      if (!is_unit(ctx)) return kCorruptData;  // cannot happen; see field()
    } while (m.last_index(ctx) == masked_last);
    min_context_ = ctx;
    m.prefetch(m.suffix(ctx));  // where a further escape goes

    const uint32_t first = m.stats(ctx);
    const unsigned num = m.last_index(ctx) + 1;
    const uint8_t* const states = m.states(first, num);
    const uint8_t* const states_end = states + size_t{num} * kStateSize;
    uint32_t high = 0;
    // The low-order contexts reached here hold dozens of states; unrolling
    // their walks saves a loop test per state.
#pragma GCC unroll 4
    for (const uint8_t* s = states; s != states_end; s += kStateSize) high += s[1] & allowed[s[0]];

    uint32_t escape_freq;
    See* see = escape_estimator(masked_last, &escape_freq);
    const uint32_t sum = escape_freq + high;
    const uint32_t total = std::min<uint32_t>(sum, rc.range());
    const uint32_t count = rc.threshold(total);

    if (count < high) {
      // Terminates: the allowed frequencies of the states add up to `high`.
      const uint8_t* s = states;
      uint32_t upto = s[1] & allowed[s[0]];
      while (upto <= count) {
        s += kStateSize;
        upto += s[1] & allowed[s[0]];
      }
      rc.decode(upto - s[1], s[1]);
      if (see->shift < kPeriodBits && --see->count == 0) {
        see->summ = static_cast<uint16_t>(see->summ << 1);
        see->count = static_cast<uint8_t>(3 << see->shift++);
      }
      found_state_ = first + static_cast<uint32_t>(s - states);
      const int sym = s[0];
      update_after_escape();
      return sym;
    }
    if (count >= total) return kCorruptData;
    rc.decode(high, total - high);
    see->summ = static_cast<uint16_t>(see->summ + sum);
#pragma GCC unroll 4
    for (const uint8_t* s = states; s != states_end; s += kStateSize) allowed[s[0]] = 0;
  }
}

void Model::next_context() {
  const Arena m = arena_;
  const uint32_t next = m.successor(found_state_);
  if (order_fall_ == 0 && is_unit(next)) {
    min_context_ = max_context_ = next;
  } else {
    update_model();
  }
}

void Model::update_first_symbol() {
  const Arena m = arena_;
  const uint32_t s = found_state_;
  const uint32_t ctx = min_context_;
  const unsigned f = m.freq(s);
  const unsigned sum = m.freq_sum(ctx);
  prev_success_ = 2 * f >= sum;
  run_length_ += static_cast<int32_t>(prev_success_);
  m.set_freq_sum(ctx, sum + 4);
  m.freq(s) = static_cast<uint8_t>(f + 4);
  if (f + 4 > kMaxFreq) rescale();
  next_context();
}

void Model::update_other_symbol() {
  const Arena m = arena_;
  uint32_t s = found_state_;
  const unsigned f = m.freq(s) + 4u;
  m.set_freq_sum(min_context_, m.freq_sum(min_context_) + 4);
  m.freq(s) = static_cast<uint8_t>(f);
  // Keep the states roughly sorted by frequency: one swap per hit.
  if (f > m.freq(s - kStateSize)) {
    m.swap_states(s, s - kStateSize);
    found_state_ = s -= kStateSize;
    if (f > kMaxFreq) rescale();
  }
  next_context();
}

void Model::update_after_escape() {
  const Arena m = arena_;
  const unsigned f = m.freq(found_state_) + 4u;
  run_length_ = initial_run_length_;
  m.set_freq_sum(min_context_, m.freq_sum(min_context_) + 4);
  m.freq(found_state_) = static_cast<uint8_t>(f);
  if (f > kMaxFreq) rescale();
  update_model();
}

void Model::rescale() {
  const Arena m = arena_;
  const uint32_t ctx = min_context_;
  const uint32_t first = m.stats(ctx);
  uint32_t s = found_state_;

  // Move the found state to the front.
  if (s != first) {
    uint8_t tmp[kStateSize];
    std::memcpy(tmp, m.at(s), kStateSize);
    for (; s != first; s -= kStateSize) m.copy_state(s, s - kStateSize);
    std::memcpy(m.at(s), tmp, kStateSize);
  }

  unsigned sum_freq = m.freq(s);
  unsigned escape_freq = m.freq_sum(ctx) - sum_freq;
  // Halving rounds up except in the longest contexts (where a symbol may drop
  // out); a frozen model never drops symbols.
  const unsigned adder = (order_fall_ != 0) || (restoration_ == Restoration::kFrozen);
  sum_freq = (sum_freq + 4 + adder) >> 1;
  m.freq(s) = static_cast<uint8_t>(sum_freq);

  for (unsigned i = m.last_index(ctx); i != 0; i--) {
    s += kStateSize;
    unsigned f = m.freq(s);
    escape_freq -= f;
    f = (f + adder) >> 1;
    sum_freq += f;
    m.freq(s) = static_cast<uint8_t>(f);
    if (f > m.freq(s - kStateSize)) {
      // Insertion sort step: move it up to its place.
      uint8_t tmp[kStateSize];
      std::memcpy(tmp, m.at(s), kStateSize);
      uint32_t hole = s;
      do {
        m.copy_state(hole, hole - kStateSize);
        hole -= kStateSize;
      } while (hole != first && f > m.freq(hole - kStateSize));
      std::memcpy(m.at(hole), tmp, kStateSize);
    }
  }

  if (m.freq(s) == 0) {
    // Drop the states whose frequency fell to zero (all at the end now).
    unsigned dropped = 0;
    do {
      dropped++;
      s -= kStateSize;
    } while (m.freq(s) == 0 && s != first);
    escape_freq += dropped;
    const unsigned old_last = m.last_index(ctx);
    const unsigned new_last = old_last - dropped;
    m.set_last_index(ctx, new_last);
    const unsigned old_units = (old_last + 2) >> 1;
    if (new_last == 0) {
      // One symbol left: the context becomes binary.
      if (escape_freq == 0) escape_freq = 1;  // cannot happen: `dropped` is at least 1
      unsigned f = (2 * m.freq(first) + escape_freq - 1) / escape_freq;
      if (f > kMaxFreq / 3) f = kMaxFreq / 3;
      m.flags(ctx) = static_cast<uint8_t>((m.flags(ctx) & kFlagPrevHigh) + high_symbol_flag(m.symbol(first)));
      const uint32_t one = m.one_state(ctx);
      m.copy_state(one, first);
      m.freq(one) = static_cast<uint8_t>(f);
      found_state_ = one;
      memory_.insert_node(first, SubAllocator::class_of(old_units));
      return;
    }
    const unsigned new_units = (new_last + 2) >> 1;
    if (old_units != new_units) m.set_stats(ctx, memory_.shrink_units(first, old_units, new_units));
  }

  m.set_freq_sum(ctx, sum_freq + escape_freq - (escape_freq >> 1));
  m.flags(ctx) |= kFlagRescaled;
  found_state_ = m.stats(ctx);
}

uint32_t Model::create_successors(bool skip_found, uint32_t known_state, uint32_t ctx) {
  const Arena m = arena_;
  // The states along the suffix chain that still point at the same raw text
  // position get one new binary context each, from the shortest up.
  const uint32_t up_branch = m.successor(found_state_);
  // It points into the text, just past the found symbol.
  if (up_branch == 0 || up_branch >= memory_.units_start_) {
    broken_ = true;
    return 0;
  }
  uint32_t pending[kMaxOrder + 1];
  unsigned num_pending = 0;
  if (!skip_found) pending[num_pending++] = found_state_;

  const unsigned found_symbol = m.symbol(found_state_);
  while (m.suffix(ctx) != 0) {
    ctx = m.suffix(ctx);
    uint32_t s;
    if (known_state != 0) {
      s = known_state;
      known_state = 0;
    } else if (m.last_index(ctx) != 0) {
      s = m.find_state(ctx, found_symbol);
      if (m.freq(s) < kMaxFreq - 9) {
        m.freq(s)++;
        m.set_freq_sum(ctx, m.freq_sum(ctx) + 1);
      }
    } else {
      s = m.one_state(ctx);
      m.freq(s) = static_cast<uint8_t>(m.freq(s) + (m.last_index(m.suffix(ctx)) == 0 && m.freq(s) < 24));
    }
    const uint32_t next = m.successor(s);
    if (next != up_branch) {
      if (!is_unit(next)) {  // a suffix's successor here is always a context
        broken_ = true;
        return 0;
      }
      ctx = next;
      if (num_pending == 0) return ctx;
      break;
    }
    // The chain is at most max_order + 1 long; a longer one means a broken
    // model, treated like exhausted memory.
    if (num_pending == kMaxOrder + 1) return 0;
    pending[num_pending++] = s;
  }
  if (num_pending == 0) return ctx;

  // The symbol that followed in the text, and a frequency for it inherited
  // from the context below.
  const unsigned new_symbol = *m.at(up_branch);
  const uint32_t new_up_branch = up_branch + 1;
  const uint8_t new_flags = static_cast<uint8_t>(prev_high_flag(found_symbol) + high_symbol_flag(new_symbol));
  unsigned new_freq;
  if (m.last_index(ctx) == 0) {
    new_freq = m.freq(m.one_state(ctx));
  } else {
    const uint32_t s = m.find_state(ctx, new_symbol);
    const uint32_t cf = m.freq(s) - 1u;
    uint32_t s0 = m.freq_sum(ctx) - m.last_index(ctx) - cf;
    if (s0 == 0) s0 = 1;  // the escape frequency keeps it positive; never divide by 0
    new_freq = 1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((cf + 2 * s0 - 3) / s0));
  }

  do {
    const uint32_t created = memory_.alloc_context();
    if (created == 0) return 0;
    m.flags(created) = new_flags;
    m.set_last_index(created, 0);
    const uint32_t one = m.one_state(created);
    m.symbol(one) = static_cast<uint8_t>(new_symbol);
    m.freq(one) = static_cast<uint8_t>(new_freq);
    m.set_successor(one, new_up_branch);
    m.set_suffix(created, ctx);
    m.set_successor(pending[--num_pending], created);
    ctx = created;
  } while (num_pending != 0);
  return ctx;
}

uint32_t Model::reduce_order(uint32_t known_state, uint32_t ctx) {
  const Arena m = arena_;
  const uint32_t start_ctx = ctx;
  const uint32_t up_branch = memory_.text_;
  // Remembered for the frozen model, which points them all at one context.
  uint32_t visited[kMaxOrder + 2];
  unsigned num_visited = 0;
  visited[num_visited++] = found_state_;
  const bool frozen = restoration_ == Restoration::kFrozen;

  m.set_successor(found_state_, up_branch);
  order_fall_++;
  const unsigned found_symbol = m.symbol(found_state_);
  uint32_t s = 0;
  for (;;) {
    if (known_state != 0) {
      ctx = m.suffix(ctx);
      s = known_state;
      known_state = 0;
    } else {
      if (m.suffix(ctx) == 0) {
        if (frozen) {
          while (num_visited != 0) m.set_successor(visited[--num_visited], ctx);
          memory_.text_ = 1;
          order_fall_ = 1;
        }
        return ctx;
      }
      ctx = m.suffix(ctx);
      if (m.last_index(ctx) != 0) {
        s = m.find_state(ctx, found_symbol);
        if (m.freq(s) < kMaxFreq - 9) {
          m.freq(s) = static_cast<uint8_t>(m.freq(s) + 2);
          m.set_freq_sum(ctx, m.freq_sum(ctx) + 2);
        }
      } else {
        s = m.one_state(ctx);
        m.freq(s) = static_cast<uint8_t>(m.freq(s) + (m.freq(s) < 32));
      }
    }
    if (m.successor(s) != 0) break;
    if (num_visited < kMaxOrder + 2) visited[num_visited++] = s;
    m.set_successor(s, up_branch);
    order_fall_++;
  }

  if (frozen) {
    ctx = m.successor(s);
    while (num_visited != 0) m.set_successor(visited[--num_visited], ctx);
    memory_.text_ = 1;
    order_fall_ = 1;
    return ctx;
  }
  if (m.successor(s) <= up_branch) {
    // Its successor is raw text: build the contexts for it now.
    const uint32_t saved_found = found_state_;
    found_state_ = s;
    const uint32_t built = create_successors(false, 0, ctx);
    m.set_successor(s, built);
    found_state_ = saved_found;
  }
  const uint32_t next = m.successor(s);
  if (order_fall_ == 1 && start_ctx == max_context_) {
    m.set_successor(found_state_, next);
    memory_.text_--;
  }
  return next;
}

void Model::update_model() {
  const Arena m = arena_;
  const uint32_t found = found_state_;
  const unsigned found_freq = m.freq(found);
  const unsigned found_symbol = m.symbol(found);
  uint32_t found_successor = m.successor(found);
  uint32_t suffix_state = 0;

  // The symbol also becomes a little more likely in the suffix context.
  if (found_freq < kMaxFreq / 4 && m.suffix(min_context_) != 0) {
    const uint32_t ctx = m.suffix(min_context_);
    if (m.last_index(ctx) == 0) {
      suffix_state = m.one_state(ctx);
      if (m.freq(suffix_state) < 32) m.freq(suffix_state)++;
    } else {
      uint32_t s = m.stats(ctx);
      if (m.symbol(s) != found_symbol) {
        s = m.find_state(ctx, found_symbol);
        if (m.freq(s) >= m.freq(s - kStateSize)) {
          m.swap_states(s, s - kStateSize);
          s -= kStateSize;
        }
      }
      if (m.freq(s) < kMaxFreq - 9) {
        m.freq(s) = static_cast<uint8_t>(m.freq(s) + 2);
        m.set_freq_sum(ctx, m.freq_sum(ctx) + 2);
      }
      suffix_state = s;
    }
  }

  uint32_t ctx = max_context_;
  if (order_fall_ == 0 && found_successor != 0) {
    const uint32_t built = create_successors(true, suffix_state, min_context_);
    if (built == 0) {
      m.set_successor(found_state_, 0);
      restore_model(ctx, found_successor);
      return;
    }
    m.set_successor(found_state_, built);
    min_context_ = max_context_ = built;
    return;
  }

  *m.at(memory_.text_++) = static_cast<uint8_t>(found_symbol);
  if (memory_.text_ >= memory_.units_start_) {
    restore_model(ctx, found_successor);
    return;
  }
  uint32_t new_successor = memory_.text_;

  if (found_successor == 0) {
    const uint32_t reduced = reduce_order(suffix_state, min_context_);
    if (reduced == 0) {
      restore_model(ctx, 0);
      return;
    }
    found_successor = reduced;
  } else if (found_successor < memory_.units_start_) {
    const uint32_t built = create_successors(false, suffix_state, min_context_);
    if (built == 0) {
      restore_model(ctx, 0);
      return;
    }
    found_successor = built;
  }

  if (--order_fall_ == 0) {
    new_successor = found_successor;
    memory_.text_ -= (max_context_ != min_context_);
  } else if (restoration_ == Restoration::kFrozen) {
    new_successor = found_successor;
    memory_.text_ = 0;
    order_fall_ = 0;
  }

  // Add the symbol to every context from the longest down to the one it was
  // found in, with a frequency inherited from that one.
  const uint8_t new_flag = high_symbol_flag(found_symbol);
  const unsigned found_last = m.last_index(min_context_);
  const uint32_t others_freq = m.freq_sum(min_context_) - found_last - found_freq;
  for (; ctx != min_context_ && ctx != 0; ctx = m.suffix(ctx)) {
    const unsigned last = m.last_index(ctx);
    uint32_t sum;
    if (last != 0) {
      if (last == 255) {  // a context cannot hold more than 256 symbols
        broken_ = true;
        return;
      }
      if ((last & 1) != 0) {
        // The state array fills its units exactly: it needs one more unit.
        const unsigned old_units = (last + 1) >> 1;
        const unsigned size_class = SubAllocator::class_of(old_units);
        if (size_class != SubAllocator::class_of(old_units + 1)) {
          const uint32_t grown = memory_.alloc_units(size_class + 1);
          if (grown == 0) {
            restore_model(ctx, found_successor);
            return;
          }
          const uint32_t old = m.stats(ctx);
          memory_.copy_units(grown, old, old_units);
          memory_.insert_node(old, size_class);
          m.set_stats(ctx, grown);
        }
      }
      sum = m.freq_sum(ctx);
      sum += (3 * last + 1 < found_last);
    } else {
      // A binary context gets a real state array.
      const uint32_t states = memory_.alloc_units(0);
      if (states == 0) {
        restore_model(ctx, found_successor);
        return;
      }
      const uint32_t one = m.one_state(ctx);
      unsigned f = m.freq(one);
      m.copy_state(states, one);
      m.set_stats(ctx, states);
      f = f < kMaxFreq / 4 - 1 ? f * 2 : kMaxFreq - 4;
      m.freq(states) = static_cast<uint8_t>(f);
      sum = f + init_escape_ + (found_last > 2);
    }

    const uint32_t added = m.stats(ctx) + (last + 1) * kStateSize;
    uint32_t cf = 2 * (sum + 6) * found_freq;
    const uint32_t sf = others_freq + sum;
    m.symbol(added) = static_cast<uint8_t>(found_symbol);
    m.set_last_index(ctx, last + 1);
    m.set_successor(added, new_successor);
    m.flags(ctx) |= new_flag;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      sum += 4;
    } else {
      cf = 4 + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
      sum += cf;
    }
    m.set_freq_sum(ctx, sum);
    m.freq(added) = static_cast<uint8_t>(cf);
  }
  if (!is_unit(found_successor)) {
    broken_ = true;
    return;
  }
  max_context_ = min_context_ = found_successor;
}

void Model::refresh(uint32_t ctx, unsigned old_units, unsigned scale) {
  const Arena m = arena_;
  unsigned i = m.last_index(ctx);
  uint32_t s = memory_.shrink_units(m.stats(ctx), old_units, (i + 2) >> 1);
  m.set_stats(ctx, s);
  // 7-Zip halves also when the sum would overflow 16 bits (a fix it applies
  // in all modes since 2021, so its encoder does too).
  scale |= m.freq_sum(ctx) >= (1u << 15);

  bool any_high = m.symbol(s) >= 0x40;
  unsigned f = m.freq(s);
  unsigned escape_freq = m.freq_sum(ctx) - f;
  f = (f + scale) >> scale;
  unsigned sum = f;
  m.freq(s) = static_cast<uint8_t>(f);
  for (; i != 0; i--) {
    s += kStateSize;
    f = m.freq(s);
    escape_freq -= f;
    f = (f + scale) >> scale;
    sum += f;
    m.freq(s) = static_cast<uint8_t>(f);
    any_high |= m.symbol(s) >= 0x40;
  }
  m.set_freq_sum(ctx, sum + ((escape_freq + scale) >> scale));
  m.flags(ctx) = static_cast<uint8_t>((m.flags(ctx) & (kFlagPrevHigh + kFlagRescaled * scale)) +
                                      (any_high ? kFlagHighSymbols : 0));
}

uint32_t Model::cut_off(uint32_t ctx, unsigned order) {
  const Arena m = arena_;
  const unsigned last = m.last_index(ctx);
  if (last == 0) {
    const uint32_t s = m.one_state(ctx);
    uint32_t next = m.successor(s);
    if (next >= memory_.units_start_) {
      next = order < max_order_ ? cut_off(next, order + 1) : 0;
      m.set_successor(s, next);
      // Binary contexts of low order stay even without successors.
      if (next != 0 || order <= 9) return ctx;
    }
    memory_.special_free_unit(ctx);
    return 0;
  }

  const unsigned units = (last + 2) >> 1;
  uint32_t first = m.stats(ctx);
  {
    // A state array near the bottom of the units area moves up into a free
    // block, so that the bottom can go back to the text.
    const unsigned size_class = SubAllocator::class_of(units);
    if (first - memory_.units_start_ <= (1u << 14) && first <= memory_.free_head(size_class)) {
      const uint32_t moved = memory_.remove_node(size_class);
      m.set_stats(ctx, moved);
      memory_.copy_units(moved, first, units);
      if (first != memory_.units_start_) {
        memory_.insert_node(first, size_class);
      } else {
        memory_.units_start_ += SubAllocator::units_of(size_class) * kUnitSize;
      }
      first = moved;
    }
  }

  // Drop states with raw or no successors (above order 0), cut the others'
  // successors at the order limit. Kept states are packed at the front.
  int kept_last = static_cast<int>(last);
  for (int k = static_cast<int>(last); k >= 0; k--) {
    const uint32_t s = first + static_cast<uint32_t>(k) * kStateSize;
    const uint32_t next = m.successor(s);
    if (next < memory_.units_start_) {
      const uint32_t tail = first + static_cast<uint32_t>(kept_last--) * kStateSize;
      if (order != 0) {
        if (s != tail) m.copy_state(s, tail);
      } else {
        m.swap_states(s, tail);
        m.set_successor(tail, 0);
      }
    } else {
      m.set_successor(s, order < max_order_ ? cut_off(next, order + 1) : 0);
    }
  }

  if (kept_last != static_cast<int>(last) && order != 0) {
    if (kept_last < 0) {
      memory_.free_units(first, units);
      memory_.special_free_unit(ctx);
      return 0;
    }
    m.set_last_index(ctx, static_cast<unsigned>(kept_last));
    if (kept_last == 0) {
      const unsigned sym = m.symbol(first);
      m.flags(ctx) = static_cast<uint8_t>((m.flags(ctx) & kFlagPrevHigh) + high_symbol_flag(sym));
      const uint32_t one = m.one_state(ctx);
      const uint8_t f = static_cast<uint8_t>((m.freq(first) + 11u) >> 3);
      m.copy_state(one, first);
      m.freq(one) = f;
      memory_.free_units(first, units);
    } else {
      refresh(ctx, units, m.freq_sum(ctx) > 16u * static_cast<unsigned>(kept_last));
    }
  }
  return ctx;
}

uint32_t Model::remove_binary_contexts(uint32_t ctx, unsigned order) {
  const Arena m = arena_;
  if (m.last_index(ctx) == 0) {
    const uint32_t s = m.one_state(ctx);
    uint32_t next = m.successor(s);
    if (next >= memory_.units_start_ && order < max_order_) {
      next = remove_binary_contexts(next, order + 1);
    } else {
      next = 0;
    }
    m.set_successor(s, next);
    // The suffix may have been freed already through another path: a freed
    // unit carries the free stamp, whose flags byte reads 0xFF.
    const uint32_t below = m.suffix(ctx);
    if (next == 0 && (m.last_index(below) == 0 || m.flags(below) == 0xFF)) {
      memory_.free_units(ctx, 1);
      return 0;
    }
    return ctx;
  }
  const uint32_t first = m.stats(ctx);
  for (int k = static_cast<int>(m.last_index(ctx)); k >= 0; k--) {
    const uint32_t s = first + static_cast<uint32_t>(k) * kStateSize;
    const uint32_t next = m.successor(s);
    if (next >= memory_.units_start_ && order < max_order_) {
      m.set_successor(s, remove_binary_contexts(next, order + 1));
    } else {
      m.set_successor(s, 0);
    }
  }
  return ctx;
}

void Model::restore_model(uint32_t failed_ctx, uint32_t found_successor) {
  const Arena m = arena_;
  memory_.text_ = 0;

  // Undo the symbol just added to the contexts [max_context_, failed_ctx).
  uint32_t ctx = max_context_;
  for (; ctx != failed_ctx && ctx != 0; ctx = m.suffix(ctx)) {
    const unsigned last = m.last_index(ctx) - 1;
    m.set_last_index(ctx, last);
    if (last == 0) {
      const uint32_t s = m.stats(ctx);
      m.flags(ctx) = static_cast<uint8_t>((m.flags(ctx) & kFlagPrevHigh) + high_symbol_flag(m.symbol(s)));
      const uint32_t one = m.one_state(ctx);
      const uint8_t f = static_cast<uint8_t>((m.freq(s) + 11u) >> 3);
      m.copy_state(one, s);
      m.freq(one) = f;
      memory_.special_free_unit(s);
    } else {
      refresh(ctx, (last + 3) >> 1, 0);
    }
  }
  // The contexts below it saw one more escape.
  for (; ctx != min_context_ && ctx != 0; ctx = m.suffix(ctx)) {
    if (m.last_index(ctx) == 0) {
      m.freq(m.one_state(ctx)) = static_cast<uint8_t>((m.freq(m.one_state(ctx)) + 1u) >> 1);
    } else {
      const unsigned sum = (m.freq_sum(ctx) + 4) & 0xFFFF;
      m.set_freq_sum(ctx, sum);
      if (sum > 128 + 4 * m.last_index(ctx)) refresh(ctx, (m.last_index(ctx) + 2) >> 1, 1);
    }
  }

  if (restoration_ == Restoration::kFrozen) {
    if (found_successor == 0) {
      // The frozen model has nowhere to continue from; 7-Zip's optional code
      // for this mode would follow a null context here.
      broken_ = true;
      return;
    }
    max_context_ = found_successor;
    memory_.glue_count_ += !(memory_.free_count(1) & 1);
  } else if (restoration_ == Restoration::kFreeze) {
    while (m.suffix(max_context_) != 0) max_context_ = m.suffix(max_context_);
    remove_binary_contexts(max_context_, 0);
    restoration_ = Restoration::kFrozen;
    memory_.glue_count_ = 0;
    order_fall_ = max_order_;
  } else if (restoration_ == Restoration::kRestart || memory_.used_memory() < (memory_.size() >> 1)) {
    restart();
  } else {
    while (m.suffix(max_context_) != 0) max_context_ = m.suffix(max_context_);
    // Each pass removes the longest remaining layer of contexts, so this ends
    // after at most max_order passes, when little more than order 0 is left.
    unsigned passes = 0;
    do {
      cut_off(max_context_, 0);
      memory_.expand_text_area();
    } while (memory_.used_memory() > 3 * (memory_.size() >> 2) && ++passes <= 2 * kMaxOrder + 2);
    memory_.glue_count_ = 0;
    order_fall_ = max_order_;
  }
  min_context_ = max_context_;
}

}  // namespace zv::zip::ppmd
