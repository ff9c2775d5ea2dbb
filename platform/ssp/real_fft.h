// Real transforms of one fixed size for the kit's frequency-domain filters:
// FFTW single precision, planned once (FFTW_ESTIMATE) on buffers the object
// owns, so that the steady path only copies in, executes and reads out. The
// spectrum is kept split (real and imaginary parts in arrays of their own)
// because the filters' per-bin loops vectorise on that layout.
#ifndef PLATFORM_SSP_REAL_FFT_H
#define PLATFORM_SSP_REAL_FFT_H

#include <fftw3.h>

namespace w6ssp {

class RealFft {
 public:
  RealFft() = default;
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  // Size n (even); false when FFTW cannot plan or allocate.
  bool Init(int n);
  int size() const { return n_; }
  int bins() const { return n_ / 2 + 1; }

  // n samples to n / 2 + 1 bins (unnormalised).
  void Forward(const float* time, float* re, float* im);
  // Bins back to n samples, scaled by 1 / n so that Inverse(Forward(x)) == x.
  void Inverse(const float* re, const float* im, float* time);

 private:
  void Release();

  int n_ = 0;
  float* time_ = nullptr;
  fftwf_complex* freq_ = nullptr;
  fftwf_plan forward_ = nullptr;
  fftwf_plan inverse_ = nullptr;
};

}  // namespace w6ssp

#endif  // PLATFORM_SSP_REAL_FFT_H
