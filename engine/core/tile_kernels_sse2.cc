// SSE2 path of the blocked kernels (the x86 baseline). One register holds one
// tile column, exactly as on the device; the difference from the reference is
// only the walk: each C tile stays in registers for the whole K sweep (two
// tiles at a time), which does not change any cell's sequence of operations.
#include <emmintrin.h>

#include <cstddef>

#include "engine/core/tile_kernels.h"

namespace __kestrel4__ {

namespace {

// Broadcasts lane k of v to all four lanes, using the standard shuffle masks for lanes 0 to 3; any
// k above 2 gives lane 3.
inline __m128 Lane(__m128 v, int k) {
  switch (k) {
    case 0:
      return _mm_shuffle_ps(v, v, 0x00);
    case 1:
      return _mm_shuffle_ps(v, v, 0x55);
    case 2:
      return _mm_shuffle_ps(v, v, 0xAA);
    default:
      return _mm_shuffle_ps(v, v, 0xFF);
  }
}

// NT tiles of one C tile row: columns held in registers over all K.
template <int NT>
inline void TilesAB(const float* arow, int aBlockCols, const float* b, int bBlockCols, float* ct) {
  // acc[t][col] holds column col of C tile t. Aligned loads rely on the tiles sitting on 64-byte
  // boundaries.
  __m128 acc[NT][4];
#pragma GCC unroll 4
  for (int t = 0; t < NT; ++t)
#pragma GCC unroll 4
    for (int col = 0; col < 4; ++col) acc[t][col] = _mm_load_ps(ct + 16 * t + 4 * col);
  const float* bt = b;
  // bt moves down one whole tile row of B for each K, because B tile (K, J) lies K * bBlockCols +
  // J tiles in. The caller's b already points at tile J.
  for (int K = 0; K < aBlockCols; ++K, bt += static_cast<size_t>(bBlockCols) * 16) {
    const float* at = arow + static_cast<size_t>(K) * 16;
    // a0..a3 are the four columns of A tile (I, K). Each one multiplies one broadcast B entry, so
    // every C cell takes its four products in column order 0..3, as in the reference.
    __m128 a0 = _mm_load_ps(at);
    __m128 a1 = _mm_load_ps(at + 4);
    __m128 a2 = _mm_load_ps(at + 8);
    __m128 a3 = _mm_load_ps(at + 12);
#pragma GCC unroll 4
    for (int t = 0; t < NT; ++t) {
#pragma GCC unroll 4
      for (int col = 0; col < 4; ++col) {
        __m128 bc = _mm_load_ps(bt + 16 * t + 4 * col);
        __m128 s = acc[t][col];
        // Multiplies and adds stay separate and in this order. Fusing or reordering them would
        // change the bits that the other paths must match.
        s = _mm_add_ps(s, _mm_mul_ps(a0, Lane(bc, 0)));
        s = _mm_add_ps(s, _mm_mul_ps(a1, Lane(bc, 1)));
        s = _mm_add_ps(s, _mm_mul_ps(a2, Lane(bc, 2)));
        s = _mm_add_ps(s, _mm_mul_ps(a3, Lane(bc, 3)));
        acc[t][col] = s;
      }
    }
  }
#pragma GCC unroll 4
  for (int t = 0; t < NT; ++t)
#pragma GCC unroll 4
    for (int col = 0; col < 4; ++col) _mm_store_ps(ct + 16 * t + 4 * col, acc[t][col]);
}

void AddABSse2(const float* a, int aBlockRows, int aBlockCols, const float* b, int bBlockCols, float* c,
               int cBlockCols) {
  for (int I = 0; I < aBlockRows; ++I) {
    const float* arow = a + static_cast<size_t>(I) * aBlockCols * 16;
    float* crow = c + static_cast<size_t>(I) * cBlockCols * 16;
    int J = 0;
    // C tiles go in pairs that share each load of A's tile, and an odd last tile runs alone. For
    // example, bBlockCols 5 runs pairs at J 0 and 2 and a single tile at J 4.
    for (; J + 2 <= bBlockCols; J += 2) TilesAB<2>(arow, aBlockCols, b + 16 * J, bBlockCols, crow + 16 * J);
    if (J < bBlockCols) TilesAB<1>(arow, aBlockCols, b + 16 * J, bBlockCols, crow + 16 * J);
  }
}

// NI tile rows of y at once, so that the dependent adds of one row overlap
// with those of the others.
template <int NI>
inline void RowsAX(const float* a, int blockCols, const float* x, float* y) {
  // acc[i] holds the four y values of tile row i. y and x use unaligned loads, while A's tiles use
  // aligned ones.
  __m128 acc[NI];
  const float* at[NI];
#pragma GCC unroll 8
  for (int i = 0; i < NI; ++i) {
    acc[i] = _mm_loadu_ps(y + 4 * i);
    at[i] = a + static_cast<size_t>(i) * blockCols * 16;
  }
  for (int J = 0; J < blockCols; ++J) {
    __m128 xv = _mm_loadu_ps(x + 4 * J);
    // The four broadcasts of x block J are made once and reused for all NI rows.
    __m128 x0 = Lane(xv, 0), x1 = Lane(xv, 1), x2 = Lane(xv, 2), x3 = Lane(xv, 3);
#pragma GCC unroll 8
    for (int i = 0; i < NI; ++i) {
      const float* t = at[i] + 16 * J;
      __m128 s = acc[i];
      s = _mm_add_ps(s, _mm_mul_ps(_mm_load_ps(t), x0));
      s = _mm_add_ps(s, _mm_mul_ps(_mm_load_ps(t + 4), x1));
      s = _mm_add_ps(s, _mm_mul_ps(_mm_load_ps(t + 8), x2));
      s = _mm_add_ps(s, _mm_mul_ps(_mm_load_ps(t + 12), x3));
      acc[i] = s;
    }
  }
#pragma GCC unroll 8
  for (int i = 0; i < NI; ++i) _mm_storeu_ps(y + 4 * i, acc[i]);
}

void AddAXSse2(const float* a, int blockRows, int blockCols, const float* x, float* y) {
  int I = 0;
  // Rows go eight at a time, then one by one; for example, blockRows 19 runs two groups of eight
  // and then three single rows. y must hold 4 * blockRows floats and x 4 * blockCols.
  for (; I + 8 <= blockRows; I += 8) RowsAX<8>(a + static_cast<size_t>(I) * blockCols * 16, blockCols, x, y + 4 * I);
  for (; I < blockRows; ++I) RowsAX<1>(a + static_cast<size_t>(I) * blockCols * 16, blockCols, x, y + 4 * I);
}

// Panel products, a half panel (8 outputs, two C tiles) at a time: eight
// accumulators (4 frames x 2 registers) stay in registers over the whole
// shared dimension; each frame's value is spread from one load of the
// frames' column.
inline void HalfPanel(const float* arow, const float* pp, int kRows, float* ct) {
  // acc[r][t] holds row r of C tile t across its four columns, which is the transpose of the
  // tile's column layout.
  __m128 acc[4][2];
#pragma GCC unroll 2
  for (int t = 0; t < 2; ++t) {
    __m128 c0 = _mm_load_ps(ct + 16 * t), c1 = _mm_load_ps(ct + 16 * t + 4);
    __m128 c2 = _mm_load_ps(ct + 16 * t + 8), c3 = _mm_load_ps(ct + 16 * t + 12);
    // Turns the tile's columns into rows, so each register lines up with the four panel outputs it
    // adds to.
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    acc[0][t] = c0;
    acc[1][t] = c1;
    acc[2][t] = c2;
    acc[3][t] = c3;
  }
#pragma GCC unroll 2
  for (int k = 0; k < kRows; ++k) {
    // For each shared index k, a panel row holds 16 outputs. w0 and w1 are the 8 of this half: the
    // first tile's four columns, then the second tile's.
    const __m128 w0 = _mm_load_ps(pp + 16 * k);
    const __m128 w1 = _mm_load_ps(pp + 16 * k + 4);
    // xv holds A(r, k) in lane r for the four rows of this tile row; 4 * k walks A's tiles column
    // by column.
    const __m128 xv = _mm_load_ps(arow + 4 * k);
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) {
      const __m128 x = Lane(xv, r);
      acc[r][0] = _mm_add_ps(acc[r][0], _mm_mul_ps(x, w0));
      acc[r][1] = _mm_add_ps(acc[r][1], _mm_mul_ps(x, w1));
    }
  }
#pragma GCC unroll 2
  // Transposes back, so the tiles are stored in their column layout again.
  for (int t = 0; t < 2; ++t) {
    __m128 c0 = acc[0][t], c1 = acc[1][t], c2 = acc[2][t], c3 = acc[3][t];
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    _mm_store_ps(ct + 16 * t, c0);
    _mm_store_ps(ct + 16 * t + 4, c1);
    _mm_store_ps(ct + 16 * t + 8, c2);
    _mm_store_ps(ct + 16 * t + 12, c3);
  }
}

void PanelABSse2(const float* a, int aBlockRows, int aBlockCols, const float* p, int panels, int nTiles, float* c,
                 int cBlockCols) {
  const int kRows = 4 * aBlockCols;
  // part holds two tiles: a copy of the real C tile, then zeros that take the half panel's unused
  // outputs. This keeps the kernel from writing any cell past the last C tile.
  alignas(16) float part[32];
  for (int P = 0; P < panels; ++P) {
    const float* pp = p + static_cast<size_t>(P) * kRows * 16;
    for (int h = 0; h < 2; ++h) {
      // Counts the real C tiles in this half, at most 2. For example, nTiles 5 and P 1 give 1 for
      // h 0 and a negative count for h 1, which ends the panel.
      const int tiles = nTiles - 4 * P - 2 * h < 2 ? nTiles - 4 * P - 2 * h : 2;
      if (tiles <= 0) break;
      for (int I = 0; I < aBlockRows; ++I) {
        const float* arow = a + static_cast<size_t>(I) * aBlockCols * 16;
        float* ct = c + (static_cast<size_t>(I) * cBlockCols + 4 * P + 2 * h) * 16;
        if (tiles == 2) {
          HalfPanel(arow, pp + 8 * h, kRows, ct);
        } else {
          // Only the first 16 floats, the real tile, go back to C.
          for (int i = 0; i < 32; ++i) part[i] = i < 16 ? ct[i] : 0.0f;
          HalfPanel(arow, pp + 8 * h, kRows, part);
          for (int i = 0; i < 16; ++i) ct[i] = part[i];
        }
      }
    }
  }
}

// One frame: NP panels side by side, four registers each.
template <int NP>
inline void PanelsATX(const float* pp, size_t panelStride, int kRows, const float* x, float* y) {
  // acc[q][j] holds outputs 4j..4j+3 of panel q.
  __m128 acc[NP][4];
#pragma GCC unroll 2
  for (int q = 0; q < NP; ++q)
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) acc[q][j] = _mm_loadu_ps(y + 16 * q + 4 * j);
  for (int k = 0; k < kRows; ++k) {
    // x[k] scales row k of each panel, and the products add in ascending k, as in the reference.
    const __m128 xk = _mm_set1_ps(x[k]);
#pragma GCC unroll 2
    for (int q = 0; q < NP; ++q)
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j)
        acc[q][j] = _mm_add_ps(acc[q][j], _mm_mul_ps(xk, _mm_load_ps(pp + q * panelStride + 16 * k + 4 * j)));
  }
#pragma GCC unroll 2
  for (int q = 0; q < NP; ++q)
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) _mm_storeu_ps(y + 16 * q + 4 * j, acc[q][j]);
}

void PanelATXSse2(const float* p, int panels, int kRows, int nTiles, const float* x, float* y) {
  const size_t panelStride = static_cast<size_t>(kRows) * 16;
  // whole counts the panels whose four tiles are all real; after them, at most one partial panel
  // can remain.
  const int whole = nTiles / 4;
  int P = 0;
  for (; P + 2 <= whole; P += 2) PanelsATX<2>(p + P * panelStride, panelStride, kRows, x, y + 16 * P);
  for (; P < whole; ++P) PanelsATX<1>(p + P * panelStride, panelStride, kRows, x, y + 16 * P);
  // The partial panel runs on a zero-padded copy of its outputs. For example, nTiles 6 leaves P 1
  // with n = 8 real outputs, and the kernel's other 8 land only in part.
  if (P < panels) {
    const int n = 4 * (nTiles - 4 * P);
    float part[16] = {};
    for (int i = 0; i < n; ++i) part[i] = y[16 * P + i];
    PanelsATX<1>(p + P * panelStride, panelStride, kRows, x, part);
    for (int i = 0; i < n; ++i) y[16 * P + i] = part[i];
  }
}

}  // namespace

const ZTileKernels kTileKernelsSse2 = {"sse2", AddABSse2, AddAXSse2, PanelABSse2, PanelATXSse2};

}  // namespace __kestrel4__
