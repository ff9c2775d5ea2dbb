/*
 * Builds the panel layout of a weight matrix, converts it from and to the ordinary matrix in
 * either orientation, and passes it to the tile kernels for the block-of-frames and one-frame
 * products. Every routine returns early when storage is absent.
 */
#include "engine/core/panel.h"

#include <cstdlib>
#include <cstring>

#include "engine/core/array.h"
#include "engine/core/tile_kernels.h"

namespace __kestrel4__ {

namespace {

inline int RoundUp(int n, int m) { return (n + m - 1) / m * m; }

}  // namespace

ZMat_Panel::ZMat_Panel(int K, int N)
    : rows(K), cols(N), kRows(RoundUp(K > 0 ? K : 0, 4)), panels(N > 0 ? RoundUp(N, 16) / 16 : 0), data(nullptr) {
  // K 10 and N 20 give kRows 12 and 2 panels, 2 x 12 x 16 = 384 floats aligned to 64 bytes; a
  // failed allocation zeroes both counts, so the products return at once.
  if (kRows > 0 && panels > 0)
    data = static_cast<float*>(z_new_sse_ar1(sizeof(float), static_cast<size_t>(panels) * kRows * 16, 64));
  if (data == nullptr) kRows = panels = 0;
}

ZMat_Panel::~ZMat_Panel() { std::free(data); }

int ZMat_Panel::CopyFrom(const ZMat* b) {
  if (data == nullptr) return 0;
  for (int k = 0; k < rows; ++k)
    for (int n = 0; n < cols; ++n) data[Index(kRows, k, n)] = b->row[k][n];
  return 0;
}

int ZMat_Panel::CopyFromT(const ZMat* w) {
  if (data == nullptr) return 0;
  for (int n = 0; n < cols; ++n)
    for (int k = 0; k < rows; ++k) data[Index(kRows, k, n)] = w->row[n][k];
  return 0;
}

int ZMat_Panel::CopyTo(ZMat* b) const {
  if (data == nullptr) return 0;
  for (int k = 0; k < rows; ++k)
    for (int n = 0; n < cols; ++n) b->row[k][n] = data[Index(kRows, k, n)];
  return 0;
}

int ZMat_Panel::CopyToT(ZMat* w) const {
  if (data == nullptr) return 0;
  for (int n = 0; n < cols; ++n)
    for (int k = 0; k < rows; ++k) w->row[n][k] = data[Index(kRows, k, n)];
  return 0;
}

int ZMat_Neon::Add_aAB_Panel(const ZMat_Neon* A, const ZMat_Panel* B) {
  // (B->cols + 3) / 4 counts four-column groups, so 20 outputs pass 5.
  if (A->blockRows <= 0 || A->blockCols <= 0 || B->panels <= 0 || blocks == nullptr) return 0;
  // The tiled form of B would have blockRows kRows / 4 == A.blockCols.
  z_tile_kernels()->panelAB(A->blocks[0], A->blockRows, A->blockCols, B->data, B->panels, (B->cols + 3) / 4,
                            blocks[0], blockCols);
  return 0;
}

int ZVec::Add_aATX_Panel(const ZMat_Panel* B, const ZVec* x) {
  if (B->panels <= 0) return 0;
  z_tile_kernels()->panelATX(B->data, B->panels, B->kRows, (B->cols + 3) / 4, x->data, data);
  return 0;
}

}  // namespace __kestrel4__
