// Portable reference of the converter's sums in plain loops: the order
// every other path must reproduce. Keep it even where no build uses it.
#include "engine/rs/rs_kernels.h"

#include <cstdint>
#include <cstring>

namespace __kestrel4__ {

namespace {

void PhaseSumRef(const float* coef, const int* offsets, int taps, const float* __restrict poly, int lanes,
                 float* __restrict out) {
  // Tap by tap over all lanes: each lane still takes its products in tap
  // order, and the rows are read straight through.
  for (int n = 0; n < lanes; ++n) out[n] = 0.0f;
  for (int t = 0; t < taps; ++t) {
    const float c = coef[t];
    const float* x = poly + offsets[t];
    for (int n = 0; n < lanes; ++n) {
      const float p = c * x[n];
      out[n] = out[n] + p;
    }
  }
}

// Values go through integers, so that a signalling NaN arrives as it left.
bool SplitRef(const float* src, int n, int M, int blocks, int stride, float* dst) {
  bool special = false;
  for (int j = 0; j < blocks; ++j) {
    for (int r = 0; r < M && j * M + r < n; ++r) {
      uint32_t v;
      std::memcpy(&v, src + j * M + r, sizeof v);
      std::memcpy(dst + r * stride + j, &v, sizeof v);
      special = special || (v & 0x7F800000u) == 0x7F800000u;
    }
  }
  return special;
}

void MergeRef(const float* rows, int stride, int L, int blocks, float* dst) {
  for (int j = 0; j < blocks; ++j)
    for (int i = 0; i < L; ++i) dst[j * L + i] = rows[i * stride + j];
}

}  // namespace

const ZRsKernels kRsKernelsRef = {"ref", PhaseSumRef, SplitRef, MergeRef};

const ZRsKernels* z_rs_kernels(ZTilePath path) {
  switch (path) {
    case kTilePathRef:
      return &kRsKernelsRef;
#if defined(__x86_64__) || defined(__i386__)
    case kTilePathSse2:
      return &kRsKernelsSse2;
    case kTilePathAvx2:
      return &kRsKernelsAvx2;
#endif
#if defined(__arm__) || defined(__aarch64__)
    case kTilePathNeon:
      return &kRsKernelsNeon;
#endif
    default:
      return nullptr;
  }
}

}  // namespace __kestrel4__
