// AVX-512F path, compiled with -mavx512f -mno-fma: the panel products with
// one 16-lane register per frame and panel (a panel row is one load), two
// panels side by side so that eight independent sums hide the add latency.
// Separate multiplies and adds, each output's products in ascending k, as in
// the reference. The tiled products are those of the AVX2 path.
#include <immintrin.h>

#include <cstddef>

#include "engine/core/tile_kernels.h"

namespace __kestrel4__ {

namespace {

constexpr size_t kTile = 16;

// Four C tiles (64 floats, output-major inside each tile) to four registers
// of 16 outputs, one per frame, and back, through a frame-major copy.
inline void LoadFrameMajor(const float* ct, __m512 acc[4]) {
  alignas(64) float fm[64];
#pragma GCC unroll 4
  for (int t = 0; t < 4; ++t) {
    __m128 c0 = _mm_load_ps(ct + 16 * t), c1 = _mm_load_ps(ct + 16 * t + 4);
    __m128 c2 = _mm_load_ps(ct + 16 * t + 8), c3 = _mm_load_ps(ct + 16 * t + 12);
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    _mm_store_ps(fm + 4 * t, c0);
    _mm_store_ps(fm + 16 + 4 * t, c1);
    _mm_store_ps(fm + 32 + 4 * t, c2);
    _mm_store_ps(fm + 48 + 4 * t, c3);
  }
#pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) acc[r] = _mm512_load_ps(fm + 16 * r);
}

inline void StoreFrameMajor(float* ct, const __m512 acc[4]) {
  alignas(64) float fm[64];
#pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) _mm512_store_ps(fm + 16 * r, acc[r]);
#pragma GCC unroll 4
  for (int t = 0; t < 4; ++t) {
    __m128 c0 = _mm_load_ps(fm + 4 * t), c1 = _mm_load_ps(fm + 16 + 4 * t);
    __m128 c2 = _mm_load_ps(fm + 32 + 4 * t), c3 = _mm_load_ps(fm + 48 + 4 * t);
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    _mm_store_ps(ct + 16 * t, c0);
    _mm_store_ps(ct + 16 * t + 4, c1);
    _mm_store_ps(ct + 16 * t + 8, c2);
    _mm_store_ps(ct + 16 * t + 12, c3);
  }
}

// NP panels of one tile row of frames; ct[q] four whole C tiles each.
template <int NP>
inline void PanelTiles(const float* arow, const float* pp, size_t panelStride, int kRows, float* const* ct) {
  __m512 acc[NP][4];
#pragma GCC unroll 2
  for (int q = 0; q < NP; ++q) LoadFrameMajor(ct[q], acc[q]);
#pragma GCC unroll 4
  for (int k = 0; k < kRows; ++k) {
    __m512 w[NP];
#pragma GCC unroll 2
    for (int q = 0; q < NP; ++q) w[q] = _mm512_load_ps(pp + q * panelStride + 16 * k);
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) {
      const __m512 x = _mm512_set1_ps(arow[4 * k + r]);
#pragma GCC unroll 2
      for (int q = 0; q < NP; ++q) acc[q][r] = _mm512_add_ps(acc[q][r], _mm512_mul_ps(x, w[q]));
    }
  }
#pragma GCC unroll 2
  for (int q = 0; q < NP; ++q) StoreFrameMajor(ct[q], acc[q]);
}

void PanelABAvx512(const float* a, int aBlockRows, int aBlockCols, const float* p, int panels, int nTiles, float* c,
                   int cBlockCols) {
  const int kRows = 4 * aBlockCols;
  const size_t panelStride = static_cast<size_t>(kRows) * 16;
  const size_t aRowStride = static_cast<size_t>(aBlockCols) * kTile;
  const size_t cRowStride = static_cast<size_t>(cBlockCols) * kTile;
  const int whole = nTiles / 4;  // panels whose four tiles all exist in C
  alignas(64) float part[64];
  int P = 0;
  for (; P + 2 <= whole; P += 2)
    for (int I = 0; I < aBlockRows; ++I) {
      float* ct[2] = {c + I * cRowStride + 4 * P * kTile, c + I * cRowStride + 4 * (P + 1) * kTile};
      PanelTiles<2>(a + I * aRowStride, p + P * panelStride, panelStride, kRows, ct);
    }
  for (; P < panels; ++P) {
    const int tiles = nTiles - 4 * P < 4 ? nTiles - 4 * P : 4;
    for (int I = 0; I < aBlockRows; ++I) {
      float* ct = c + I * cRowStride + 4 * P * kTile;
      if (tiles == 4) {
        PanelTiles<1>(a + I * aRowStride, p + P * panelStride, panelStride, kRows, &ct);
      } else {
        // The last panel reaches past C's last tile: work on a copy.
        for (int i = 0; i < 64; ++i) part[i] = i < 16 * tiles ? ct[i] : 0.0f;
        float* pt = part;
        PanelTiles<1>(a + I * aRowStride, p + P * panelStride, panelStride, kRows, &pt);
        for (int i = 0; i < 16 * tiles; ++i) ct[i] = part[i];
      }
    }
  }
}

// One frame: NP panels side by side, one register each.
template <int NP>
inline void PanelsATX(const float* pp, size_t panelStride, int kRows, const float* x, float* y) {
  __m512 acc[NP];
#pragma GCC unroll 8
  for (int q = 0; q < NP; ++q) acc[q] = _mm512_loadu_ps(y + 16 * q);
  for (int k = 0; k < kRows; ++k) {
    const __m512 xk = _mm512_set1_ps(x[k]);
#pragma GCC unroll 8
    for (int q = 0; q < NP; ++q)
      acc[q] = _mm512_add_ps(acc[q], _mm512_mul_ps(xk, _mm512_load_ps(pp + q * panelStride + 16 * k)));
  }
#pragma GCC unroll 8
  for (int q = 0; q < NP; ++q) _mm512_storeu_ps(y + 16 * q, acc[q]);
}

void PanelATXAvx512(const float* p, int panels, int kRows, int nTiles, const float* x, float* y) {
  const size_t panelStride = static_cast<size_t>(kRows) * 16;
  const int whole = nTiles / 4;
  int P = 0;
  for (; P + 8 <= whole; P += 8) PanelsATX<8>(p + P * panelStride, panelStride, kRows, x, y + 16 * P);
  for (; P < whole; ++P) PanelsATX<1>(p + P * panelStride, panelStride, kRows, x, y + 16 * P);
  if (P < panels) {
    const int n = 4 * (nTiles - 4 * P);
    float part[16] = {};
    for (int i = 0; i < n; ++i) part[i] = y[16 * P + i];
    PanelsATX<1>(p + P * panelStride, panelStride, kRows, x, part);
    for (int i = 0; i < n; ++i) y[16 * P + i] = part[i];
  }
}

}  // namespace

const ZTileKernels kTileKernelsAvx512 = {"avx512", z_tile_add_ab_avx2, z_tile_add_ax_avx2, PanelABAvx512,
                                         PanelATXAvx512};

}  // namespace __kestrel4__
