// Planar float channel slots over one zero-filled block, the shape in which
// every stage hands audio between its components. Growth replaces the block
// (the old samples are not kept: callers refill it at once) by twice the
// demand, so that a steady stream of equal blocks allocates nothing.
#ifndef PLOVER_STAGE_COMMON_W6_SLOTS_H
#define PLOVER_STAGE_COMMON_W6_SLOTS_H

#include <vector>

class w6_slots {
 public:
  w6_slots(int slots, int capacity);

  // Makes room for `samples` samples per slot: when they exceed the capacity,
  // a new zero-filled block of twice that many replaces the old one. False
  // (logged, nothing changed) when that size does not fit an int.
  bool Reserve(int samples);

  float** Rows() { return rows_.data(); }
  int Slots() const { return static_cast<int>(rows_.size()); }
  int Capacity() const { return nCapacity; }

 private:
  void Allocate(int capacity);

  int nCapacity = 0;
  std::vector<float> block_;
  std::vector<float*> rows_;
};

// Twice `need`, or -1 when that does not fit an int: every buffer of the
// front end grows by doubling the demand, and a demand near 2^30 must not
// wrap into a small or negative size.
int w6_grow_twice(long long need);

#endif
