// AVX2 path of the blocked kernels, compiled with -mavx2 -mno-fma: separate
// multiplies and adds, eight lanes wide, so two tile columns (or two tile
// rows) go through one instruction. Every lane is one output cell that takes
// exactly its own products, k ascending within a tile, K ascending across
// tiles, as in the reference.
#include <immintrin.h>

#include <cstddef>

#include "engine/core/tile_kernels.h"

namespace __kestrel4__ {

namespace {

constexpr size_t kTile = 16;

// [lo 4 floats | hi 4 floats]
inline __m256 Pair(const float* lo, const float* hi) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(lo)), _mm_load_ps(hi), 1);
}

// One sweep of C tile rows I..I+GI-1 over tile columns [0, n) with the A
// tiles of one K: every C tile gets the four products of that K. Lanes: two
// neighbouring columns of one C tile ([col c | col c+1], contiguous in the
// tile); the A column k is repeated in both halves ([a_k | a_k]) and B's
// cells (k, c) and (k, c+1) are spread over the matching halves by an
// in-lane permute of the loaded [B col c | B col c+1].
template <int GI>
inline void SweepAB(const float* a, size_t aRowStride, const float* bt, float* c, size_t cRowStride, int n) {
  __m256 ak[GI][4];
#pragma GCC unroll 2
  for (int g = 0; g < GI; ++g)
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
      ak[g][k] = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(a + g * aRowStride + 4 * k));
  for (int J = 0; J < n; ++J) {
    const float* bj = bt + J * kTile;
    const __m256 b01 = _mm256_load_ps(bj);
    const __m256 b23 = _mm256_load_ps(bj + 8);
    __m256 c01[GI], c23[GI];
#pragma GCC unroll 2
    for (int g = 0; g < GI; ++g) {
      c01[g] = _mm256_load_ps(c + g * cRowStride + J * kTile);
      c23[g] = _mm256_load_ps(c + g * cRowStride + J * kTile + 8);
    }
#define KESTREL_TILE_STEP(k, imm)                                           \
  {                                                                         \
    const __m256 p01 = _mm256_permute_ps(b01, imm);                         \
    const __m256 p23 = _mm256_permute_ps(b23, imm);                         \
    for (int g = 0; g < GI; ++g) {                                          \
      c01[g] = _mm256_add_ps(c01[g], _mm256_mul_ps(ak[g][k], p01));         \
      c23[g] = _mm256_add_ps(c23[g], _mm256_mul_ps(ak[g][k], p23));         \
    }                                                                       \
  }
    KESTREL_TILE_STEP(0, 0x00)
    KESTREL_TILE_STEP(1, 0x55)
    KESTREL_TILE_STEP(2, 0xAA)
    KESTREL_TILE_STEP(3, 0xFF)
#undef KESTREL_TILE_STEP
#pragma GCC unroll 2
    for (int g = 0; g < GI; ++g) {
      _mm256_store_ps(c + g * cRowStride + J * kTile, c01[g]);
      _mm256_store_ps(c + g * cRowStride + J * kTile + 8, c23[g]);
    }
  }
}

// C tile columns are taken in blocks of 512 (32 KB of C per tile row) while K
// runs over the whole shared dimension: the block of C stays close in the
// cache and B is read in long contiguous runs. (Measured on the acoustic
// model's shapes; whole rows of a 5191-wide B were half as fast.)
constexpr int kJBlock = 512;

}  // namespace

void z_tile_add_ab_avx2(const float* a, int aBlockRows, int aBlockCols, const float* b, int bBlockCols, float* c,
                        int cBlockCols) {
  const size_t aRowStride = static_cast<size_t>(aBlockCols) * kTile;
  const size_t bRowStride = static_cast<size_t>(bBlockCols) * kTile;
  const size_t cRowStride = static_cast<size_t>(cBlockCols) * kTile;
  for (int J0 = 0; J0 < bBlockCols; J0 += kJBlock) {
    const int n = bBlockCols - J0 < kJBlock ? bBlockCols - J0 : kJBlock;
    for (int K = 0; K < aBlockCols; ++K) {
      const float* bt = b + K * bRowStride + J0 * kTile;
      int I = 0;
      for (; I + 2 <= aBlockRows; I += 2)
        SweepAB<2>(a + I * aRowStride + K * kTile, aRowStride, bt, c + I * cRowStride + J0 * kTile, cRowStride, n);
      if (I < aBlockRows)
        SweepAB<1>(a + I * aRowStride + K * kTile, aRowStride, bt, c + I * cRowStride + J0 * kTile, cRowStride, n);
    }
  }
}

namespace {

// Matrix x vector: one register holds the four accumulators of two
// neighbouring tile rows (contiguous in y); NP such pairs run side by side.
template <int NP>
inline void PairsAX(const float* a, int blockCols, const float* x, float* y) {
  const size_t rowStride = static_cast<size_t>(blockCols) * kTile;
  __m256 acc[NP];
#pragma GCC unroll 4
  for (int p = 0; p < NP; ++p) acc[p] = _mm256_loadu_ps(y + 8 * p);
  for (int J = 0; J < blockCols; ++J) {
    const __m256 x0 = _mm256_broadcast_ss(x + 4 * J);
    const __m256 x1 = _mm256_broadcast_ss(x + 4 * J + 1);
    const __m256 x2 = _mm256_broadcast_ss(x + 4 * J + 2);
    const __m256 x3 = _mm256_broadcast_ss(x + 4 * J + 3);
#pragma GCC unroll 4
    for (int p = 0; p < NP; ++p) {
      const float* t0 = a + 2 * p * rowStride + J * kTile;
      const float* t1 = t0 + rowStride;
      __m256 s = acc[p];
      s = _mm256_add_ps(s, _mm256_mul_ps(Pair(t0, t1), x0));
      s = _mm256_add_ps(s, _mm256_mul_ps(Pair(t0 + 4, t1 + 4), x1));
      s = _mm256_add_ps(s, _mm256_mul_ps(Pair(t0 + 8, t1 + 8), x2));
      s = _mm256_add_ps(s, _mm256_mul_ps(Pair(t0 + 12, t1 + 12), x3));
      acc[p] = s;
    }
  }
#pragma GCC unroll 4
  for (int p = 0; p < NP; ++p) _mm256_storeu_ps(y + 8 * p, acc[p]);
}

inline void SingleAX(const float* a, int blockCols, const float* x, float* y) {
  __m128 s = _mm_loadu_ps(y);
  for (int J = 0; J < blockCols; ++J) {
    const float* t = a + J * kTile;
    s = _mm_add_ps(s, _mm_mul_ps(_mm_load_ps(t), _mm_broadcast_ss(x + 4 * J)));
    s = _mm_add_ps(s, _mm_mul_ps(_mm_load_ps(t + 4), _mm_broadcast_ss(x + 4 * J + 1)));
    s = _mm_add_ps(s, _mm_mul_ps(_mm_load_ps(t + 8), _mm_broadcast_ss(x + 4 * J + 2)));
    s = _mm_add_ps(s, _mm_mul_ps(_mm_load_ps(t + 12), _mm_broadcast_ss(x + 4 * J + 3)));
  }
  _mm_storeu_ps(y, s);
}

}  // namespace

void z_tile_add_ax_avx2(const float* a, int blockRows, int blockCols, const float* x, float* y) {
  const size_t rowStride = static_cast<size_t>(blockCols) * kTile;
  int I = 0;
  for (; I + 8 <= blockRows; I += 8) PairsAX<4>(a + I * rowStride, blockCols, x, y + 4 * I);
  for (; I + 2 <= blockRows; I += 2) PairsAX<1>(a + I * rowStride, blockCols, x, y + 4 * I);
  if (I < blockRows) SingleAX(a + I * rowStride, blockCols, x, y + 4 * I);
}

namespace {

// Panel products. The 4 x 16 result tile of one panel and one tile row of
// frames is held frame by frame (two registers of 8 outputs per frame) for
// the whole shared dimension: per input k, two loads of the panel row and
// one broadcast of each frame's value, no shuffles. The C tiles are turned
// to frame order on the way in and back on the way out.
inline void LoadFrameMajor(const float* ct, __m256 acc[4][2]) {
  __m128 q[4][4];  // [tile][frame]
#pragma GCC unroll 4
  for (int t = 0; t < 4; ++t) {
    __m128 c0 = _mm_load_ps(ct + 16 * t), c1 = _mm_load_ps(ct + 16 * t + 4);
    __m128 c2 = _mm_load_ps(ct + 16 * t + 8), c3 = _mm_load_ps(ct + 16 * t + 12);
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    q[t][0] = c0;
    q[t][1] = c1;
    q[t][2] = c2;
    q[t][3] = c3;
  }
#pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) {
    acc[r][0] = _mm256_insertf128_ps(_mm256_castps128_ps256(q[0][r]), q[1][r], 1);
    acc[r][1] = _mm256_insertf128_ps(_mm256_castps128_ps256(q[2][r]), q[3][r], 1);
  }
}

inline void StoreFrameMajor(float* ct, __m256 acc[4][2]) {
  __m128 q[4][4];  // [tile][frame]
#pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) {
    q[0][r] = _mm256_castps256_ps128(acc[r][0]);
    q[1][r] = _mm256_extractf128_ps(acc[r][0], 1);
    q[2][r] = _mm256_castps256_ps128(acc[r][1]);
    q[3][r] = _mm256_extractf128_ps(acc[r][1], 1);
  }
#pragma GCC unroll 4
  for (int t = 0; t < 4; ++t) {
    __m128 c0 = q[t][0], c1 = q[t][1], c2 = q[t][2], c3 = q[t][3];
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    _mm_store_ps(ct + 16 * t, c0);
    _mm_store_ps(ct + 16 * t + 4, c1);
    _mm_store_ps(ct + 16 * t + 8, c2);
    _mm_store_ps(ct + 16 * t + 12, c3);
  }
}

// ct: four whole C tiles (64 floats, 64-byte aligned).
inline void PanelTile(const float* arow, const float* pp, int kRows, float* ct) {
  __m256 acc[4][2];
  LoadFrameMajor(ct, acc);
#pragma GCC unroll 4
  for (int k = 0; k < kRows; ++k) {
    const __m256 w0 = _mm256_load_ps(pp + 16 * k);
    const __m256 w1 = _mm256_load_ps(pp + 16 * k + 8);
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) {
      const __m256 x = _mm256_broadcast_ss(arow + 4 * k + r);
      acc[r][0] = _mm256_add_ps(acc[r][0], _mm256_mul_ps(x, w0));
      acc[r][1] = _mm256_add_ps(acc[r][1], _mm256_mul_ps(x, w1));
    }
  }
  StoreFrameMajor(ct, acc);
}

void PanelABAvx2(const float* a, int aBlockRows, int aBlockCols, const float* p, int panels, int nTiles, float* c,
                 int cBlockCols) {
  const int kRows = 4 * aBlockCols;
  const size_t aRowStride = static_cast<size_t>(aBlockCols) * kTile;
  const size_t cRowStride = static_cast<size_t>(cBlockCols) * kTile;
  alignas(64) float part[64];
  for (int P = 0; P < panels; ++P) {
    const float* pp = p + static_cast<size_t>(P) * kRows * 16;
    const int tiles = nTiles - 4 * P < 4 ? nTiles - 4 * P : 4;
    for (int I = 0; I < aBlockRows; ++I) {
      float* ct = c + I * cRowStride + 4 * P * kTile;
      if (tiles == 4) {
        PanelTile(a + I * aRowStride, pp, kRows, ct);
      } else {
        // The last panel reaches past C's last tile: work on a copy.
        for (int i = 0; i < 64; ++i) part[i] = i < 16 * tiles ? ct[i] : 0.0f;
        PanelTile(a + I * aRowStride, pp, kRows, part);
        for (int i = 0; i < 16 * tiles; ++i) ct[i] = part[i];
      }
    }
  }
}

// One frame: NP panels side by side, two registers of 8 outputs each.
template <int NP>
inline void PanelsATX(const float* pp, size_t panelStride, int kRows, const float* x, float* y) {
  __m256 acc[NP][2];
#pragma GCC unroll 4
  for (int q = 0; q < NP; ++q) {
    acc[q][0] = _mm256_loadu_ps(y + 16 * q);
    acc[q][1] = _mm256_loadu_ps(y + 16 * q + 8);
  }
  for (int k = 0; k < kRows; ++k) {
    const __m256 xk = _mm256_broadcast_ss(x + k);
#pragma GCC unroll 4
    for (int q = 0; q < NP; ++q) {
      const float* w = pp + q * panelStride + 16 * k;
      acc[q][0] = _mm256_add_ps(acc[q][0], _mm256_mul_ps(xk, _mm256_load_ps(w)));
      acc[q][1] = _mm256_add_ps(acc[q][1], _mm256_mul_ps(xk, _mm256_load_ps(w + 8)));
    }
  }
#pragma GCC unroll 4
  for (int q = 0; q < NP; ++q) {
    _mm256_storeu_ps(y + 16 * q, acc[q][0]);
    _mm256_storeu_ps(y + 16 * q + 8, acc[q][1]);
  }
}

void PanelATXAvx2(const float* p, int panels, int kRows, int nTiles, const float* x, float* y) {
  const size_t panelStride = static_cast<size_t>(kRows) * 16;
  // Whole panels only; a last panel reaching past y's 4 * nTiles floats goes
  // through a copy.
  const int whole = nTiles / 4;
  int P = 0;
  for (; P + 4 <= whole; P += 4) PanelsATX<4>(p + P * panelStride, panelStride, kRows, x, y + 16 * P);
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

const ZTileKernels kTileKernelsAvx2 = {"avx2", z_tile_add_ab_avx2, z_tile_add_ax_avx2, PanelABAvx2, PanelATXAvx2};

}  // namespace __kestrel4__
