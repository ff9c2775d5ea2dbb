/*
 * Wraps one FFTW single-precision real transform pair of a fixed even size. Init allocates the
 * time and frequency buffers and plans both directions on them. Forward and Inverse only copy the
 * caller's arrays in, execute a plan and copy out. Release frees plans and buffers and zeroes the
 * size, and runs at the start of Init, on a failed Init and in the destructor, so Init may be
 * called again to change size.
 */
#include "platform/ssp/real_fft.h"

namespace w6ssp {

RealFft::~RealFft() { Release(); }

void RealFft::Release() {
  if (forward_) fftwf_destroy_plan(forward_);
  if (inverse_) fftwf_destroy_plan(inverse_);
  if (time_) fftwf_free(time_);
  if (freq_) fftwf_free(freq_);
  forward_ = inverse_ = nullptr;
  time_ = nullptr;
  freq_ = nullptr;
  n_ = 0;
}

bool RealFft::Init(int n) {
  Release();
  // An odd or too-small size returns false after Release, leaving the object empty with size zero.
  if (n < 2 || n % 2 != 0) return false;
  time_ = static_cast<float*>(fftwf_malloc(sizeof(float) * n));
  freq_ = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (n / 2 + 1)));
  if (time_ && freq_) {
    forward_ = fftwf_plan_dft_r2c_1d(n, time_, freq_, FFTW_ESTIMATE);
    inverse_ = fftwf_plan_dft_c2r_1d(n, freq_, time_, FFTW_ESTIMATE);
  }
  if (!forward_ || !inverse_) {
    Release();
    return false;
  }
  n_ = n;
  return true;
}

void RealFft::Forward(const float* time, float* re, float* im) {
  for (int i = 0; i < n_; ++i) time_[i] = time[i];
  fftwf_execute(forward_);
  const int k_end = n_ / 2 + 1;
  for (int k = 0; k < k_end; ++k) {
    re[k] = freq_[k][0];
    im[k] = freq_[k][1];
  }
}

void RealFft::Inverse(const float* re, const float* im, float* time) {
  const int k_end = n_ / 2 + 1;
  for (int k = 0; k < k_end; ++k) {
    freq_[k][0] = re[k];
    freq_[k][1] = im[k];
  }
  // The c2r transform reads only the real parts of the edge bins; a stray
  // imaginary part there is dropped, as for any real signal.
  fftwf_execute(inverse_);
  const float scale = 1.f / static_cast<float>(n_);
  for (int i = 0; i < n_; ++i) time[i] = time_[i] * scale;
}

}  // namespace w6ssp
