// A network weight matrix in the one layout both evaluation paths read: the
// K x N right operand B (K inputs, N outputs) cut into panels of 16 output
// columns, each panel K rows of 16 contiguous floats (64 bytes, 64-byte
// aligned). A block of frames then keeps a 4-frame x 16-output tile of
// results in registers for the whole shared dimension, multiplying one
// loaded panel row by each frame's value broadcast; one frame multiplies the
// same rows by its single value. Every output still takes its products in
// ascending input order, one rounded multiply and one rounded add each, so
// both paths give the bits of the tiled kernels (tile_kernels.h).
#ifndef KESTREL_CORE_PANEL_H
#define KESTREL_CORE_PANEL_H

#include "engine/core/mat.h"
#include "engine/core/tiled.h"

namespace __kestrel4__ {

class ZMat_Panel {
 public:
  // Zero-filled storage for a K x N operand: K rounded up to 4 (the zero
  // rows meet the padding columns of the tiled left operand, exactly as the
  // tiled weights' padding did), N rounded up to 16.
  ZMat_Panel(int K, int N);
  ~ZMat_Panel();
  ZMat_Panel(const ZMat_Panel&) = delete;
  ZMat_Panel& operator=(const ZMat_Panel&) = delete;

  // b is K x N (one row per input).
  int CopyFrom(const ZMat* b);
  // w is N x K (one row per output), i.e. B's transpose.
  int CopyFromT(const ZMat* w);
  // The inverse conversions; real rows of the target over their real width.
  int CopyTo(ZMat* b) const;
  int CopyToT(ZMat* w) const;

  // Float index of B(k, n) in `data`.
  // The products live with their left operands:
  // ZMat_Neon::Add_aAB_Panel (a block of frames) and ZVec::Add_aATX_Panel
  // (one frame).

  static size_t Index(int kRows, int k, int n) {
    return (static_cast<size_t>(n / 16) * kRows + k) * 16 + n % 16;
  }
  size_t Bytes() const { return sizeof(float) * static_cast<size_t>(panels) * kRows * 16; }

  int rows;    // K
  int cols;    // N
  int kRows;   // K rounded up to 4
  int panels;  // N / 16 rounded up
  float* data;  // panels x kRows x 16 floats
};

}  // namespace __kestrel4__

#endif
