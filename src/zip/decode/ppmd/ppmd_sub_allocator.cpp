// The PPMd variant I sub-allocator: free lists, block splitting and merging,
// and the text-area bookkeeping of model restoration.
#include "zip/decode/ppmd/ppmd_sub_allocator.h"

#include <sys/mman.h>

#include <cstdlib>

namespace zv::zip::ppmd {

bool SubAllocator::reserve(uint32_t size) {
  // The model jumps around its whole arena for every symbol, so with 4 KiB
  // pages most context lookups also miss the TLB; huge pages make decoding
  // about a fifth faster on large models (7-Zip asks for them too). Aligning
  // the arena to 2 MiB lets the kernel back it with them; the allocation stays
  // exactly `size` bytes.
  constexpr size_t kHugePage = size_t{2} << 20;
  void* memory = nullptr;
  if (posix_memalign(&memory, kHugePage, size) != 0) return false;
  arena_.reset(static_cast<uint8_t*>(memory));
#ifdef MADV_HUGEPAGE
  if (size >= kHugePage) madvise(memory, size & ~(kHugePage - 1), MADV_HUGEPAGE);
#endif
  base_ = arena_.get();
  size_ = size;
  return true;
}

void SubAllocator::reset() {
  std::memset(free_head_, 0, sizeof(free_head_));
  std::memset(free_count_, 0, sizeof(free_count_));
  nonempty_classes_ = 0;
  text_ = 0;
  hi_unit_ = size_;
  // The text area takes one eighth, the units the remaining seven eighths
  // (rounded down to whole units).
  lo_unit_ = units_start_ = hi_unit_ - size_ / 8 / kUnitSize * 7 * kUnitSize;
  glue_count_ = 0;
}

void SubAllocator::split_block(uint32_t block, unsigned old_class, unsigned new_class) {
  unsigned rest_units = units_of(old_class) - units_of(new_class);
  uint32_t rest = block + units_of(new_class) * kUnitSize;
  unsigned rest_class = class_of(rest_units);
  if (units_of(rest_class) != rest_units) {
    // The rest falls between two classes: free the largest class below it and
    // the few units left over (at most three) as a block of their own.
    const unsigned head_units = units_of(--rest_class);
    insert_node(rest + head_units * kUnitSize, rest_units - head_units - 1);
  }
  insert_node(rest, rest_class);
}

uint32_t SubAllocator::shrink_units(uint32_t block, unsigned old_units, unsigned new_units) {
  const unsigned old_class = class_of(old_units);
  const unsigned new_class = class_of(new_units);
  if (old_class == new_class) return block;
  if (free_head_[new_class] != 0) {
    const uint32_t moved = remove_node(new_class);
    copy_units(moved, block, new_units);
    insert_node(block, old_class);
    return moved;
  }
  split_block(block, old_class, new_class);
  return block;
}

void SubAllocator::special_free_unit(uint32_t block) {
  if (block != units_start_) {
    insert_node(block, 0);
  } else {
    // Marked free so that the frozen-model clean-up can tell a context freed
    // here from a live one (its flags byte reads 0xFF).
    if (stamp_freed_units_) store_u32(base_ + block, kFreeStamp);
    units_start_ += kUnitSize;
  }
}

void SubAllocator::glue_free_blocks() {
  glue_count_ = 1 << 13;
  std::memset(free_count_, 0, sizeof(free_count_));
  nonempty_classes_ = 0;  // pass 1 empties every list, pass 2 refills them

  // A zero stamp at lo_unit_ stops merging at the end of the used units. When
  // lo_unit_ == hi_unit_ the unit there is a context, which never carries the
  // free stamp; the root context at the very top ends every walk.
  if (lo_unit_ != hi_unit_) store_u32(base_ + lo_unit_, 0);

  // Pass 1: chain every free block into one list, merging each with the free
  // blocks that directly follow it. A block swallowed by an earlier one gets a
  // unit count of 0 and drops out in pass 2.
  uint32_t chain = 0;
  uint32_t link_field = 0;  // where the next chained offset goes: 0 = `chain`
  auto set_link = [&](uint32_t value) {
    if (link_field == 0) {
      chain = value;
    } else {
      store_u32(base_ + link_field, value);
    }
  };
  for (unsigned size_class = 0; size_class < kNumSizeClasses; size_class++) {
    uint32_t next = free_head_[size_class];
    free_head_[size_class] = 0;
    while (next != 0) {
      if (!is_unit_start(next)) break;  // cannot happen; never follow a stray offset
      const uint32_t node_offset = next;
      uint8_t* node = base_ + node_offset;
      uint32_t units = load_u32(node + 8);
      set_link(node_offset);
      next = load_u32(node + 4);
      if (units == 0) continue;  // swallowed: the next chained block overwrites the link
      link_field = node_offset + 4;
      for (;;) {
        const uint64_t after = uint64_t{node_offset} + uint64_t{units} * kUnitSize;
        if (after > size_ - kUnitSize) break;
        uint8_t* follower = base_ + after;
        if (load_u32(follower) != kFreeStamp) break;
        units += load_u32(follower + 8);
        store_u32(follower + 8, 0);
        store_u32(node + 8, units);
      }
    }
  }
  set_link(0);

  // Pass 2: put the merged blocks back on the lists, cut into classes.
  uint32_t next = chain;
  while (next != 0) {
    if (!is_unit_start(next)) break;
    uint32_t block = next;
    uint32_t units = load_u32(base_ + block + 8);
    next = load_u32(base_ + block + 4);
    if (units == 0) continue;
    for (; units > kMaxBlockUnits; units -= kMaxBlockUnits, block += kMaxBlockUnits * kUnitSize)
      insert_node(block, kNumSizeClasses - 1);
    unsigned size_class = class_of(units);
    if (units_of(size_class) != units) {
      const unsigned head_units = units_of(--size_class);
      insert_node(block + head_units * kUnitSize, units - head_units - 1);
    }
    insert_node(block, size_class);
  }
}

uint32_t SubAllocator::alloc_units_rare(unsigned size_class) {
  if (glue_count_ == 0) {
    glue_free_blocks();
    if (free_head_[size_class] != 0) return remove_node(size_class);
  }
  const uint64_t larger_classes = nonempty_classes_ & ~((uint64_t{2} << size_class) - 1);
  if (larger_classes == 0) {
    // No larger free block either: take units from the gap below the units
    // area, as long as the text does not reach them.
    const uint32_t bytes = units_of(size_class) * kUnitSize;
    glue_count_--;
    if (units_start_ - text_ > bytes) return units_start_ -= bytes;
    return 0;
  }
  const unsigned larger = static_cast<unsigned>(__builtin_ctzll(larger_classes));
  const uint32_t block = remove_node(larger);
  split_block(block, larger, size_class);
  return block;
}

void SubAllocator::expand_text_area() {
  uint32_t freed_per_class[kNumSizeClasses] = {};
  if (lo_unit_ != hi_unit_) store_u32(base_ + lo_unit_, 0);

  // Free blocks directly at the bottom of the units area go back to the gap;
  // their stamps are cleared so the list walk below can find and unlink them.
  uint32_t block = units_start_;
  while (block <= size_ - kUnitSize && load_u32(base_ + block) == kFreeStamp) {
    const uint32_t units = load_u32(base_ + block + 8);
    if (units == 0 || units > kMaxBlockUnits) break;  // not a node this allocator wrote
    store_u32(base_ + block, 0);
    freed_per_class[class_of(units)]++;
    block += units * kUnitSize;
  }
  units_start_ = block;

  for (unsigned size_class = 0; size_class < kNumSizeClasses; size_class++) {
    uint32_t remaining = freed_per_class[size_class];
    if (remaining == 0) continue;
    free_count_[size_class] -= remaining;
    // Unlink the nodes whose stamp was cleared.
    uint32_t link_field = 0;  // the next-field to patch; 0 = the list head
    uint32_t next = free_head_[size_class];
    while (next != 0 && is_unit_start(next)) {
      uint8_t* node = base_ + next;
      const uint32_t after = load_u32(node + 4);
      if (load_u32(node) != 0) {
        link_field = next + 4;
        next = after;
        continue;
      }
      if (link_field == 0) {
        free_head_[size_class] = after;
      } else {
        store_u32(base_ + link_field, after);
      }
      next = after;
      if (--remaining == 0) break;
    }
    if (free_head_[size_class] == 0) nonempty_classes_ &= ~(uint64_t{1} << size_class);
  }
}

uint32_t SubAllocator::used_memory() const {
  uint32_t free_units = 0;
  for (unsigned size_class = 0; size_class < kNumSizeClasses; size_class++)
    free_units += free_count_[size_class] * units_of(size_class);
  return size_ - (hi_unit_ - lo_unit_) - (units_start_ - text_) - free_units * kUnitSize;
}

}  // namespace zv::zip::ppmd
