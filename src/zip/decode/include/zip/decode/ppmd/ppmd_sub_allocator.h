// The memory of a PPMd variant I model: one arena whose size the stream's
// parameter word names, cut into 12-byte units, with the allocator that hands
// them out.
//
// The model's allocation pattern is part of the format: where a block lands
// decides which references compare lower than others, when memory runs out and
// therefore when the model restarts or is cut down. A decoder stays in step
// with the encoder only if it hands out exactly the same blocks in the same
// order, so this follows Dmitry Shkarin's sub-allocator rule for rule.
//
// Everything is addressed by 32-bit offsets from the arena start (at most
// 256 MiB). Offset 0 means "no reference" (it is the first text byte, which no
// unit can occupy). The arena is laid out as
//
//   [0, text)                 the raw text: symbols seen since the last
//                             restart. A state whose successor context does
//                             not exist yet points into it ("raw successor").
//   [text, units_start)       unused gap; the text grows up into it and units
//                             taken from below units_start grow down into it.
//   [units_start, lo_unit)    units in use or on free lists.
//   [lo_unit, hi_unit)        never handed out since the last restart.
//   [hi_unit, size)           units taken one at a time from the top (contexts).
//
// A block is 1..128 units; free blocks sit on 38 lists by size class. A free
// block starts with a node {stamp = kFreeStamp, next free offset, unit count}.
// No live unit can start with kFreeStamp: a context starts with its symbol
// count and flags (flags never reach 0xFF), a state array with a symbol and a
// frequency below 0xFF. Merging of neighbouring free blocks relies on that.
//
// Offsets stored in the arena are only ever written by this allocator or by the
// model from offsets the allocator returned; the compressed stream chooses
// which symbols are decoded, never an offset. Still, the walks that follow a
// chain of blocks (merging, expanding the text area) check their bounds and
// stop, so that no state the arena could be in makes them leave it or loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace zv::zip::ppmd {

inline constexpr uint32_t kUnitSize = 12;
inline constexpr unsigned kNumSizeClasses = 38;
inline constexpr unsigned kMaxBlockUnits = 128;
inline constexpr uint32_t kFreeStamp = 0xFFFFFFFF;

// Unaligned little-endian-agnostic access to arena fields (the same native
// order for reading and writing, which is all the model needs). memcpy keeps
// the compiler from assuming that differently typed views of a unit don't
// overlap: a context's one-state view does overlap its frequency sum and stats
// reference, by design of the format.
inline uint16_t load_u16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline uint32_t load_u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void store_u16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void store_u32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Size classes: 1, 2, 3, 4 units, then steps of 2, 3 and finally 4 units, up
// to 128. These come from the format (PPMd's N1..N4 = 4, 4, 4, 26).
struct SizeClassTables {
  uint8_t units_of_class[kNumSizeClasses];
  uint8_t class_of_units[kMaxBlockUnits];  // indexed by units - 1
};
constexpr SizeClassTables make_size_class_tables() {
  SizeClassTables tables{};
  unsigned units = 0;
  for (unsigned size_class = 0; size_class < kNumSizeClasses; size_class++) {
    const unsigned step = size_class >= 12 ? 4 : (size_class >> 2) + 1;
    for (unsigned i = 0; i < step; i++) tables.class_of_units[units++] = static_cast<uint8_t>(size_class);
    tables.units_of_class[size_class] = static_cast<uint8_t>(units);
  }
  return tables;
}
inline constexpr SizeClassTables kSizeClasses = make_size_class_tables();
static_assert(kSizeClasses.units_of_class[kNumSizeClasses - 1] == kMaxBlockUnits);

// Hidden: in the position-independent addon a default-visibility member
// could be interposed, so the compiler would neither inline it nor call it
// directly.
class __attribute__((visibility("hidden"))) SubAllocator {
 public:
  // Reserves the arena; false when the memory is not available.
  bool reserve(uint32_t size);
  uint32_t size() const { return size_; }
  uint8_t* base() const { return base_; }

  // Forgets every block: the state right after a model restart, before the
  // model takes its root context and order-0 states.
  void reset();

  static unsigned units_of(unsigned size_class) { return kSizeClasses.units_of_class[size_class]; }
  // `units` is 1..128 at every call site (a state array of at most 256 states
  // takes at most 128 units).
  static unsigned class_of(unsigned units) { return kSizeClasses.class_of_units[(units - 1) & (kMaxBlockUnits - 1)]; }

  // A block of the given size class, or 0 when memory is exhausted.
  uint32_t alloc_units(unsigned size_class) {
    if (free_head_[size_class] != 0) return remove_node(size_class);
    const uint32_t bytes = units_of(size_class) * kUnitSize;
    if (hi_unit_ - lo_unit_ >= bytes) {
      const uint32_t block = lo_unit_;
      lo_unit_ += bytes;
      return block;
    }
    return alloc_units_rare(size_class);
  }
  // One unit for a context: from the top end first, as the format does.
  uint32_t alloc_context() {
    if (hi_unit_ != lo_unit_) return hi_unit_ -= kUnitSize;
    if (free_head_[0] != 0) return remove_node(0);
    return alloc_units_rare(0);
  }
  uint32_t alloc_units_rare(unsigned size_class);

  // Moves a block of old_units to a smaller size class, keeping new_units.
  uint32_t shrink_units(uint32_t block, unsigned old_units, unsigned new_units);
  void free_units(uint32_t block, unsigned units) { insert_node(block, class_of(units)); }
  // Frees one unit; when it is the lowest unit, the units area just shrinks.
  void special_free_unit(uint32_t block);
  // Whether a unit given back to the gap keeps a free stamp (only the freeze
  // restoration looks at freed contexts, and only then does 7-Zip mark them).
  void set_stamp_freed_units(bool stamp) { stamp_freed_units_ = stamp; }
  void insert_node(uint32_t block, unsigned size_class) {
    uint8_t* node = base_ + block;
    store_u32(node, kFreeStamp);
    store_u32(node + 4, free_head_[size_class]);
    store_u32(node + 8, units_of(size_class));
    free_head_[size_class] = block;
    free_count_[size_class]++;
    nonempty_classes_ |= uint64_t{1} << size_class;
  }
  uint32_t remove_node(unsigned size_class) {
    const uint32_t block = free_head_[size_class];
    free_head_[size_class] = load_u32(base_ + block + 4);
    free_count_[size_class]--;
    if (free_head_[size_class] == 0) nonempty_classes_ &= ~(uint64_t{1} << size_class);
    return block;
  }
  bool has_free(unsigned size_class) const { return free_head_[size_class] != 0; }
  uint32_t free_head(unsigned size_class) const { return free_head_[size_class]; }
  uint32_t free_count(unsigned size_class) const { return free_count_[size_class]; }

  // Returns the free blocks at the bottom of the units area to the text gap.
  void expand_text_area();
  // Bytes in live units and text, as the format counts them for deciding
  // between restart and cut-off.
  uint32_t used_memory() const;

  void copy_units(uint32_t to, uint32_t from, unsigned units) {
    std::memmove(base_ + to, base_ + from, size_t{units} * kUnitSize);
  }

  // The region boundaries (see the layout above); the model moves text_,
  // units_start_, lo_unit_ and hi_unit_ itself when it restarts, writes text
  // and frees the lowest unit.
  uint32_t text_ = 0;
  uint32_t units_start_ = 0;
  uint32_t lo_unit_ = 0;
  uint32_t hi_unit_ = 0;
  uint32_t glue_count_ = 0;

 private:
  void split_block(uint32_t block, unsigned old_class, unsigned new_class);
  void glue_free_blocks();
  bool is_unit_start(uint32_t offset) const { return offset >= kUnitSize && offset <= size_ - kUnitSize; }

  struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, FreeDeleter> arena_;
  uint8_t* base_ = nullptr;
  uint32_t size_ = 0;
  bool stamp_freed_units_ = false;
  uint32_t free_head_[kNumSizeClasses] = {};
  // Bit c set: free_head_[c] != 0. Finding a larger free block then takes one
  // instruction instead of a walk over the classes.
  uint64_t nonempty_classes_ = 0;
  uint32_t free_count_[kNumSizeClasses] = {};
};

}  // namespace zv::zip::ppmd
