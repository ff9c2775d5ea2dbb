// Multi-channel echo canceller: a partitioned-block frequency-domain adaptive
// filter per microphone and loudspeaker reference, then a residual echo
// suppressor per microphone.
//
// The filter works on 256-sample blocks with 512-point transforms and covers
// a 224-ms tail in 14 partitions (living rooms ring for about 200 ms). Each
// bin's step is normalised by the reference power over the filter's span
// and scaled by the share of the error that is still echo: that share is the
// echo estimate times the filter's leakage (how much of the estimate's power
// variation reappears in the error), so a near-end talker, whose power does
// not follow the echo, slows adaptation instead of disturbing the filter.
// Until the filter has heard enough playback to measure its leakage it
// adapts at a fixed step. The gradient constraint (taps beyond one block
// cleared) is applied to one partition per block in turn, which keeps the
// cost near that of an unconstrained filter.
//
// The coherence of the error with the last two reference blocks, per bin,
// is a second measure of the echo's share of the error: it sees echo in
// bins the filter has not learnt yet (a new note of music) and stays near 0
// where a near-end talker dominates. The step takes the larger share.
//
// The suppressor removes what the linear filter leaves: per bin of a
// sqrt-Hann analysis of the error, the echo's share is the larger of the
// leakage times the echo estimate's power (overestimated) and the
// coherence, and the gain is the square of one minus that share, with a
// floor. Near-end speech sits far above the residual in its own bins and
// loses about 1 dB. The analysis adds one block of latency.
//
// Input is taken unclipped (with headroom beyond 16 bits): a clipped echo
// is distortion that no linear filter follows.
//
// SpeexDSP's canceller, the same family of filter, takes 16-bit input only
// and its residual suppression left music-like echo 10 to 16 dB down in a
// 200-ms room; WebRTC's 0.3 canceller reaches 22 to 42 dB there but takes
// 11 to 17 dB off a double-talking near end. Hence a filter of our own.
#ifndef PLATFORM_SSP_ECHO_CANCELLER_H
#define PLATFORM_SSP_ECHO_CANCELLER_H

#include <vector>

#include "platform/ssp/real_fft.h"

namespace w6ssp {

class EchoCanceller {
 public:
  static constexpr int kFrame = 256;
  static constexpr int kTailMs = 224;
  // A reference channel with a frame RMS at or above this (16-bit scale,
  // -78 dBFS) carries playback; below it is silence or converter noise.
  static constexpr float kPlaybackRms = 4.f;

  EchoCanceller() = default;
  EchoCanceller(const EchoCanceller&) = delete;
  EchoCanceller& operator=(const EchoCanceller&) = delete;

  bool Init(int rate, int mics, int refs);
  bool ready() const { return mics_ > 0; }
  int mics() const { return mics_; }
  int refs() const { return refs_; }

  // Planar reference frame (kFrame per reference, 16-bit scale), kept for
  // the next Process.
  void BufferFarend(const float* ref);
  // Planar microphone frames in and out (16-bit scale); returns true when
  // the reference used carried playback.
  bool Process(const float* in, float* out);

 private:
  static constexpr int kFft = 2 * kFrame;
  static constexpr int kBins = kFrame + 1;
  static constexpr int kLags = 4;  // reference blocks the coherence looks back over

  // Per-microphone state.
  struct Mic {
    std::vector<float> w_re, w_im;      // filter, refs x partitions x bins
    std::vector<float> e_prev, y_prev;  // previous error and echo-estimate blocks
    std::vector<float> overlap;         // second half of the last output frame
    std::vector<float> e_pow, y_pow;    // slow means of the error's and the estimate's power
    std::vector<float> res, err, err_s; // residual estimate, error power, its smoothed value
    std::vector<float> cx_re, cx_im;    // smoothed cross-spectra error x reference, refs x lags x bins
    std::vector<float> ee;              // smoothed error power for the coherence
    std::vector<float> coh;             // echo's share of the error by coherence, per bin
    double pey = 0.0, pyy = 0.0;        // leakage regression sums
    float leak = 1.f;
    int heard = 0;  // blocks adapted with playback, up to the count that trusts leak
  };

  void Cancel(Mic& m, const float* d, float* out);

  int mics_ = 0;
  int refs_ = 0;
  int parts_ = 0;
  int head_ = 0;  // newest block in the reference ring
  int turn_ = 0;  // partition constrained this block
  RealFft fft_;
  std::vector<float> window_;       // sqrt-Hann, kFft
  std::vector<float> ref_;          // planar, kFrame * refs_
  std::vector<float> ref_prev_;     // previous reference blocks, planar
  std::vector<float> x_re_, x_im_;  // reference spectra, refs x partitions x bins (ring)
  std::vector<float> x_pow_;        // reference power summed over references, per ring slot
  std::vector<float> x_sum_;        // reference power over the filter's span, per bin
  std::vector<float> xx_;           // smoothed reference power, refs x lags x bins
  std::vector<Mic> mic_;
  bool ref_playing_ = false;
  // Scratch for one block.
  std::vector<float> t_, s_re_, s_im_, e_re_, e_im_, er_re_, er_im_, yr_re_, yr_im_, step_, y_, e_;
};

}  // namespace w6ssp

#endif  // PLATFORM_SSP_ECHO_CANCELLER_H
