// NEON path of the blocked kernels, the device's own: whole tile columns as
// quad registers, multiply by lane, the next tiles of B and C prefetched.
// Multiplies and adds are separate instructions (never fused), so each lane
// rounds exactly as the reference does. Note: 32-bit ARM NEON always flushes
// subnormal numbers to zero, so on that processor only normal-range values
// give the reference's bits.
#include <arm_neon.h>

#include "engine/core/tile_kernels.h"

namespace __kestrel4__ {

namespace {

inline float32x4_t MulAdd(float32x4_t acc, float32x4_t a, float32x2_t b, int lane) {
  return vaddq_f32(acc, lane == 0 ? vmulq_lane_f32(a, b, 0) : vmulq_lane_f32(a, b, 1));
}

void AddABNeon(const float* a, int aBlockRows, int aBlockCols, const float* b, int bBlockCols, float* c,
               int cBlockCols) {
  for (int I = 0; I < aBlockRows; ++I) {
    for (int K = 0; K < aBlockCols; ++K) {
      const float* at = a + (static_cast<unsigned long>(I) * aBlockCols + K) * 16;
      const float32x4_t a0 = vld1q_f32(at);
      const float32x4_t a1 = vld1q_f32(at + 4);
      const float32x4_t a2 = vld1q_f32(at + 8);
      const float32x4_t a3 = vld1q_f32(at + 12);
      const float* bt = b + static_cast<unsigned long>(K) * bBlockCols * 16;
      float* ct = c + static_cast<unsigned long>(I) * cBlockCols * 16;
      for (int J = 0; J < bBlockCols; ++J, bt += 16, ct += 16) {
        __builtin_prefetch(bt + 16);
        __builtin_prefetch(ct + 16, 1);
        for (int col = 0; col < 4; ++col) {
          const float32x4_t bc = vld1q_f32(bt + 4 * col);
          const float32x2_t lo = vget_low_f32(bc);
          const float32x2_t hi = vget_high_f32(bc);
          float32x4_t s = vld1q_f32(ct + 4 * col);
          s = MulAdd(s, a0, lo, 0);
          s = MulAdd(s, a1, lo, 1);
          s = MulAdd(s, a2, hi, 0);
          s = MulAdd(s, a3, hi, 1);
          vst1q_f32(ct + 4 * col, s);
        }
      }
    }
  }
}

void AddAXNeon(const float* a, int blockRows, int blockCols, const float* x, float* y) {
  for (int I = 0; I < blockRows; ++I) {
    float32x4_t s = vld1q_f32(y + 4 * I);
    const float* at = a + static_cast<unsigned long>(I) * blockCols * 16;
    for (int J = 0; J < blockCols; ++J, at += 16) {
      __builtin_prefetch(at + 16);
      const float32x4_t xv = vld1q_f32(x + 4 * J);
      const float32x2_t lo = vget_low_f32(xv);
      const float32x2_t hi = vget_high_f32(xv);
      s = MulAdd(s, vld1q_f32(at), lo, 0);
      s = MulAdd(s, vld1q_f32(at + 4), lo, 1);
      s = MulAdd(s, vld1q_f32(at + 8), hi, 0);
      s = MulAdd(s, vld1q_f32(at + 12), hi, 1);
    }
    vst1q_f32(y + 4 * I, s);
  }
}

// Panel products in the same layout as the x86 paths, a half panel (8
// outputs, two C tiles) at a time so that the eight accumulators (4 frames x
// 2 quads) leave room in the 32-bit register file: per input k one load of
// the frames' column, two loads of the panel row, multiply by lane. vld4q /
// vst4q turn a C tile between output order and frame order.
inline void HalfPanel(const float* arow, const float* pp, int kRows, float* ct) {
  const float32x4x4_t t0 = vld4q_f32(ct);
  const float32x4x4_t t1 = vld4q_f32(ct + 16);
  float32x4_t acc[4][2];
  for (int r = 0; r < 4; ++r) {
    acc[r][0] = t0.val[r];
    acc[r][1] = t1.val[r];
  }
  for (int k = 0; k < kRows; ++k) {
    __builtin_prefetch(pp + 16 * k + 64);
    const float32x4_t w0 = vld1q_f32(pp + 16 * k);
    const float32x4_t w1 = vld1q_f32(pp + 16 * k + 4);
    const float32x4_t xv = vld1q_f32(arow + 4 * k);
    const float32x2_t lo = vget_low_f32(xv);
    const float32x2_t hi = vget_high_f32(xv);
    acc[0][0] = MulAdd(acc[0][0], w0, lo, 0);
    acc[0][1] = MulAdd(acc[0][1], w1, lo, 0);
    acc[1][0] = MulAdd(acc[1][0], w0, lo, 1);
    acc[1][1] = MulAdd(acc[1][1], w1, lo, 1);
    acc[2][0] = MulAdd(acc[2][0], w0, hi, 0);
    acc[2][1] = MulAdd(acc[2][1], w1, hi, 0);
    acc[3][0] = MulAdd(acc[3][0], w0, hi, 1);
    acc[3][1] = MulAdd(acc[3][1], w1, hi, 1);
  }
  float32x4x4_t o0, o1;
  for (int r = 0; r < 4; ++r) {
    o0.val[r] = acc[r][0];
    o1.val[r] = acc[r][1];
  }
  vst4q_f32(ct, o0);
  vst4q_f32(ct + 16, o1);
}

void PanelABNeon(const float* a, int aBlockRows, int aBlockCols, const float* p, int panels, int nTiles, float* c,
                 int cBlockCols) {
  const int kRows = 4 * aBlockCols;
  float part[32];
  for (int P = 0; P < panels; ++P) {
    const float* pp = p + static_cast<unsigned long>(P) * kRows * 16;
    for (int h = 0; h < 2; ++h) {
      const int tiles = nTiles - 4 * P - 2 * h < 2 ? nTiles - 4 * P - 2 * h : 2;
      if (tiles <= 0) break;
      for (int I = 0; I < aBlockRows; ++I) {
        const float* arow = a + static_cast<unsigned long>(I) * aBlockCols * 16;
        float* ct = c + (static_cast<unsigned long>(I) * cBlockCols + 4 * P + 2 * h) * 16;
        if (tiles == 2) {
          HalfPanel(arow, pp + 8 * h, kRows, ct);
        } else {
          for (int i = 0; i < 32; ++i) part[i] = i < 16 ? ct[i] : 0.0f;
          HalfPanel(arow, pp + 8 * h, kRows, part);
          for (int i = 0; i < 16; ++i) ct[i] = part[i];
        }
      }
    }
  }
}

// One frame: two panels side by side, four quads each.
inline void PanelPairATX(const float* p0, const float* p1, int kRows, const float* x, float* y) {
  float32x4_t acc[2][4];
  for (int j = 0; j < 4; ++j) {
    acc[0][j] = vld1q_f32(y + 4 * j);
    acc[1][j] = vld1q_f32(y + 16 + 4 * j);
  }
  for (int k = 0; k < kRows; ++k) {
    const float32x2_t xk = vdup_n_f32(x[k]);
    for (int j = 0; j < 4; ++j) {
      acc[0][j] = MulAdd(acc[0][j], vld1q_f32(p0 + 16 * k + 4 * j), xk, 0);
      acc[1][j] = MulAdd(acc[1][j], vld1q_f32(p1 + 16 * k + 4 * j), xk, 0);
    }
  }
  for (int j = 0; j < 4; ++j) {
    vst1q_f32(y + 4 * j, acc[0][j]);
    vst1q_f32(y + 16 + 4 * j, acc[1][j]);
  }
}

inline void PanelATX(const float* pp, int kRows, const float* x, float* y) {
  float32x4_t acc[4];
  for (int j = 0; j < 4; ++j) acc[j] = vld1q_f32(y + 4 * j);
  for (int k = 0; k < kRows; ++k) {
    const float32x2_t xk = vdup_n_f32(x[k]);
    for (int j = 0; j < 4; ++j) acc[j] = MulAdd(acc[j], vld1q_f32(pp + 16 * k + 4 * j), xk, 0);
  }
  for (int j = 0; j < 4; ++j) vst1q_f32(y + 4 * j, acc[j]);
}

void PanelATXNeon(const float* p, int panels, int kRows, int nTiles, const float* x, float* y) {
  const unsigned long panelStride = static_cast<unsigned long>(kRows) * 16;
  const int whole = nTiles / 4;
  int P = 0;
  for (; P + 2 <= whole; P += 2)
    PanelPairATX(p + P * panelStride, p + (P + 1) * panelStride, kRows, x, y + 16 * P);
  for (; P < whole; ++P) PanelATX(p + P * panelStride, kRows, x, y + 16 * P);
  if (P < panels) {
    const int n = 4 * (nTiles - 4 * P);
    float part[16] = {};
    for (int i = 0; i < n; ++i) part[i] = y[16 * P + i];
    PanelATX(p + P * panelStride, kRows, x, part);
    for (int i = 0; i < n; ++i) y[16 * P + i] = part[i];
  }
}

}  // namespace

const ZTileKernels kTileKernelsNeon = {"neon", AddABNeon, AddAXNeon, PanelABNeon, PanelATXNeon};

}  // namespace __kestrel4__
