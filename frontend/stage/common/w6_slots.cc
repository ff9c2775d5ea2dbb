/*
 * Reserve keeps the block when it is big enough; otherwise w6_grow_twice bounds the doubled size
 * and Allocate rebuilds the one block and points every row into it.
 */
#include "frontend/stage/common/w6_slots.h"

#include <climits>

#include "common/log.h"

int w6_grow_twice(long long need) {
  // INT_MAX / 2 is 1073741823, so a need of 2^30 gets -1 instead of wrapping.
  if (need < 0 || need > INT_MAX / 2) return -1;
  return static_cast<int>(need * 2);
}

w6_slots::w6_slots(int slots, int capacity) : rows_(slots > 0 ? slots : 0, nullptr) { Allocate(capacity); }

bool w6_slots::Reserve(int samples) {
  if (samples <= nCapacity) return true;
  int grown = w6_grow_twice(samples);
  if (grown < 0) {
    w6common::log_line(w6common::kLogError, "w6_slots: %d samples per slot is beyond the supported size",
                       samples);
    return false;
  }
  Allocate(grown);
  return true;
}

void w6_slots::Allocate(int capacity) {
  nCapacity = capacity;
  // The old block is released first, so the old and new blocks are never held at once.
  std::vector<float>().swap(block_);
  block_.assign(static_cast<size_t>(capacity) * rows_.size(), 0.0f);
  // Row i starts i * capacity floats in: with capacity 320, row 1 begins at float 320.
  for (size_t i = 0; i < rows_.size(); ++i) rows_[i] = block_.data() + i * static_cast<size_t>(capacity);
}
