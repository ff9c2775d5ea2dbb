// Single-channel noise suppressor: a short-time spectral gain on 20-ms
// sqrt-Hann frames (10-ms hop, one frame of latency) over FFTW.
//
// The noise estimate per bin follows the expected noise power given the
// frame (speech presence probability weighting), so it tracks fluctuating
// backgrounds such as babble and music at their typical level rather than
// at their dips, and holds still under speech; a bin that stays "speech" for
// about a second (a risen background, a held note) is let in slowly. The
// first 250 ms are averaged into the estimate as they come, so suppression
// starts with the first frame. The gain is a Wiener gain on a
// decision-directed a priori SNR, floored at the mode's depth: 6, 12, 18 or
// 24 dB for modes 0 to 3. Works on the front end's scale (full scale 2^21);
// input beyond full scale saturates.
//
// SpeexDSP's preprocessor follows the noise's minima and so leaves babble
// and music nearly untouched (2 and 0 dB removed at 10 dB SNR); WebRTC's 0.3
// suppressor removes about 6 dB of babble at its moderate setting and is
// kept as the comparison, not as the component.
#ifndef PLATFORM_SSP_NOISE_SUPPRESSOR_H
#define PLATFORM_SSP_NOISE_SUPPRESSOR_H

#include <vector>

#include "platform/ssp/real_fft.h"

namespace w6ssp {

class NoiseSuppressor {
 public:
  NoiseSuppressor() = default;
  NoiseSuppressor(const NoiseSuppressor&) = delete;
  NoiseSuppressor& operator=(const NoiseSuppressor&) = delete;

  // Frames of rate / 100 samples; false when the transforms cannot be made.
  bool Init(int rate);
  // 0..3 (clamped): 6, 12, 18 or 24 dB of suppression.
  void SetMode(int mode);
  bool ready() const { return frame_ > 0; }
  // One frame; in and out may alias.
  void Process(const float* in, float* out);

 private:
  int frame_ = 0;
  int bins_ = 0;
  int mode_ = 2;
  float floor_ = 0.f;        // the mode's gain floor
  long frames_ = 0;          // frames processed since Init (saturating)
  RealFft fft_;
  std::vector<float> window_;   // sqrt-Hann, 2 * frame_
  std::vector<float> in_prev_;  // previous input frame
  std::vector<float> overlap_;  // second half of the previous output frame
  std::vector<float> noise_;    // noise power estimate per bin
  std::vector<float> present_;  // smoothed speech presence per bin
  std::vector<float> clean_;    // previous frame's estimated clean power per bin
  std::vector<float> t_, re_, im_;
};

}  // namespace w6ssp

#endif  // PLATFORM_SSP_NOISE_SUPPRESSOR_H
