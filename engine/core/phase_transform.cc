// The localiser's phase transform of microphone-pair cross-spectra, in the
// device's arithmetic (see the reciprocal square root below).
#include <cmath>
#include <cstring>

#include "engine/core/mat.h"

// 32-bit ARM, the device: the processor's estimate and VRSQRTS steps.
#if defined(__arm__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define KESTREL_GCC_NEON 1
#endif

namespace __kestrel4__ {

int ZCMat::CalcGcc(ZCMat* spectra, ZMat* pairs, ZCMat* out) {
  int n = spectra->cols;
  int bins = 4 * ((n / 2 + 4) / 4);
  for (int p = 0; p < pairs->rows; ++p) {
    int a, b;
    std::memcpy(&a, &pairs->row[p][0], sizeof(int));
    std::memcpy(&b, &pairs->row[p][1], sizeof(int));
    const ZComplex* X = spectra->row[a];
    const ZComplex* Y = spectra->row[b];
    ZComplex* O = out->row[p];
#if defined(KESTREL_GCC_NEON)
    // Four bins per step, real and imaginary parts split by the load. The
    // estimate is the processor's, refined by two VRSQRTS steps; a squared
    // magnitude below the normal range flushes to zero and the bin comes out
    // as a zero bin does (not a number).
    const float* x = &X[0].re;
    const float* y = &Y[0].re;
    float* o = &O[0].re;
    for (int k = 0; k < bins; k += 4, x += 8, y += 8, o += 8) {
      const float32x4x2_t xv = vld2q_f32(x);
      const float32x4x2_t yv = vld2q_f32(y);
      const float32x4_t re = vaddq_f32(vmulq_f32(xv.val[0], yv.val[0]), vmulq_f32(xv.val[1], yv.val[1]));
      const float32x4_t im = vsubq_f32(vmulq_f32(yv.val[0], xv.val[1]), vmulq_f32(xv.val[0], yv.val[1]));
      const float32x4_t s = vaddq_f32(vmulq_f32(re, re), vmulq_f32(im, im));
      float32x4_t r = vrsqrteq_f32(s);
      r = vmulq_f32(r, vrsqrtsq_f32(vmulq_f32(s, r), r));
      r = vmulq_f32(r, vrsqrtsq_f32(vmulq_f32(s, r), r));
      float32x4x2_t ov;
      ov.val[0] = vmulq_f32(re, r);
      ov.val[1] = vmulq_f32(im, r);
      vst2q_f32(o, ov);
    }
#else
    for (int k = 0; k < bins; ++k) {
      float re = X[k].re * Y[k].re + X[k].im * Y[k].im;
      float im = Y[k].re * X[k].im - X[k].re * Y[k].im;
      float s = re * re + im * im;
      // Processors without NEON: the device's reciprocal-square-root
      // estimate is replaced by a correctly rounded 1/sqrt; the two Newton
      // steps stay as on the device. Each Newton step is the device's
      // VRSQRTS: r * ((3 - (s*r)*r) / 2).
      float r = 1.0f / sqrtf(s);
      for (int step = 0; step < 2; ++step) {
        float t = (s * r) * r;
        r = r * ((3.0f - t) * 0.5f);
      }
      O[k].re = re * r;
      O[k].im = im * r;
    }
#endif
  }
  return 0;
}

}  // namespace __kestrel4__
