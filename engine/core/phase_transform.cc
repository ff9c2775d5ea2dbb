// The localiser's phase transform of microphone-pair cross-spectra, in the
// device's arithmetic (see the reciprocal square root below).
#include <cmath>
#include <cstring>

#include "engine/core/mat.h"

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
    for (int k = 0; k < bins; ++k) {
      float re = X[k].re * Y[k].re + X[k].im * Y[k].im;
      float im = Y[k].re * X[k].im - X[k].re * Y[k].im;
      float s = re * re + im * im;
      // The device's reciprocal-square-root estimate is replaced by a
      // correctly rounded 1/sqrt; the two Newton steps stay as on the device.
      // Each Newton step is the device's vrsqrts: r * ((3 - (s*r)*r) / 2).
      float r = 1.0f / sqrtf(s);
      for (int step = 0; step < 2; ++step) {
        float t = (s * r) * r;
        r = r * ((3.0f - t) * 0.5f);
      }
      O[k].re = re * r;
      O[k].im = im * r;
    }
  }
  return 0;
}

}  // namespace __kestrel4__
