#include "platform/ssp/noise_suppressor.h"

#include <algorithm>
#include <cmath>

#include "common/sample_scale.h"

namespace w6ssp {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kFullScale = w6common::kFullScale24;

// Frames averaged into the first noise estimate (250 ms).
constexpr int kStartFrames = 25;
// Noise tracking: the a priori SNR a frame with speech is assumed to have
// (15 dB) and the estimate's smoothing per frame. A bin whose presence,
// smoothed over about a second, stays above kPresenceCap is taken for a
// background that rose (or a sustained note of music) and is let into the
// estimate slowly; syllables and words are shorter than that.
constexpr float kSpeechSnr = 31.6f;
constexpr float kNoiseRate = 0.2f;
constexpr float kPresenceRate = 0.03f;
constexpr float kPresenceCap = 0.9f;
// Decision-directed a priori SNR weight, and the factor on the noise
// estimate in the gain: the estimate is the noise's mean, and fluctuating
// noise rises well above its mean in many bins of a frame.
constexpr float kDecision = 0.98f;
constexpr float kOver = 1.5f;

inline float Saturate(float v) {
  if (!(v == v)) return 0.f;
  return std::clamp(v, -kFullScale, kFullScale);
}

}  // namespace

bool NoiseSuppressor::Init(int rate) {
  frame_ = 0;
  const int frame = rate / 100;
  if (frame < 2 || !fft_.Init(2 * frame)) return false;
  bins_ = frame + 1;
  window_.resize(2 * frame);
  for (int i = 0; i < 2 * frame; ++i) {
    window_[i] = static_cast<float>(std::sqrt(0.5 - 0.5 * std::cos(kPi * i / frame)));
  }
  in_prev_.assign(frame, 0.f);
  overlap_.assign(frame, 0.f);
  noise_.assign(bins_, 0.f);
  present_.assign(bins_, 0.f);
  clean_.assign(bins_, 0.f);
  t_.assign(2 * frame, 0.f);
  re_.assign(bins_, 0.f);
  im_.assign(bins_, 0.f);
  frames_ = 0;
  frame_ = frame;
  SetMode(mode_);
  return true;
}

void NoiseSuppressor::SetMode(int mode) {
  mode_ = std::clamp(mode, 0, 3);
  floor_ = static_cast<float>(std::pow(10.0, -6.0 * (mode_ + 1) / 20.0));
}

void NoiseSuppressor::Process(const float* in, float* out) {
  const int n = frame_;
  for (int i = 0; i < n; ++i) {
    t_[i] = in_prev_[i] * window_[i];
    const float v = Saturate(in[i]);
    t_[n + i] = v * window_[n + i];
    in_prev_[i] = v;
  }
  fft_.Forward(t_.data(), re_.data(), im_.data());

  const float h1 = kSpeechSnr / (1.f + kSpeechSnr);
  for (int k = 0; k < bins_; ++k) {
    const float power = re_[k] * re_[k] + im_[k] * im_[k];
    if (frames_ < kStartFrames) {
      // The first frames are taken for noise, averaged, so that suppression
      // starts at once; should they hold speech, the tracking below lets
      // the estimate down again within a few noise-only frames.
      noise_[k] += (power - noise_[k]) / static_cast<float>(frames_ + 1);
    }
    const float noise = noise_[k] + 1e-3f;
    const float snr = power / noise;
    // Probability of speech given the frame, against a speech of kSpeechSnr.
    float p = 1.f / (1.f + (1.f + kSpeechSnr) * std::exp(-std::min(snr * h1, 80.f)));
    present_[k] += kPresenceRate * (p - present_[k]);
    if (present_[k] > kPresenceCap) p = std::min(p, kPresenceCap);
    noise_[k] += kNoiseRate * ((1.f - p) * power + p * noise_[k] - noise_[k]);

    const float post = power / (kOver * noise_[k] + 1e-3f);
    const float prior = kDecision * clean_[k] / (kOver * noise_[k] + 1e-3f) +
                        (1.f - kDecision) * std::max(post - 1.f, 0.f);
    const float g = std::max(floor_, prior / (1.f + prior));
    clean_[k] = g * g * power;
    re_[k] *= g;
    im_[k] *= g;
  }
  if (frames_ < 1000000) ++frames_;

  fft_.Inverse(re_.data(), im_.data(), t_.data());
  for (int i = 0; i < n; ++i) {
    out[i] = Saturate(overlap_[i] + t_[i] * window_[i]);
    overlap_[i] = t_[n + i] * window_[n + i];
  }
}

}  // namespace w6ssp
