// Portable reference of the converter's sums, one lane at a time: the
// order every other path must reproduce. Keep it even where no build uses it.
#include "engine/rs/rs_kernels.h"

#include <cmath>

namespace __kestrel4__ {

namespace {

void PhaseSumRef(const float* coef, const int* offsets, int taps, const float* poly, int lanes, float* out) {
  for (int n = 0; n < lanes; ++n) {
    float acc = 0.0f;
    for (int t = 0; t < taps; ++t) {
      const float p = coef[t] * poly[offsets[t] + n];
      acc = acc + p;
    }
    out[n] = acc;
  }
}

bool AllFiniteRef(const float* x, int n) {
  for (int j = 0; j < n; ++j)
    if (!std::isfinite(x[j])) return false;
  return true;
}

}  // namespace

const ZRsKernels kRsKernelsRef = {"ref", PhaseSumRef, AllFiniteRef};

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
