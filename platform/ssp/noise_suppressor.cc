#include "platform/ssp/noise_suppressor.h"

#include <speex/speex_preprocess.h>

#include <algorithm>

#include "platform/ssp/pcm.h"

namespace w6ssp {

namespace {
// Front-end full scale 2^21 to 16 bits and back.
constexpr float kDown = 1.f / 64.f;
constexpr float kUp = 64.f;
// Frames (and runs of them) that start the noise estimate.
constexpr int kPrimeFrames = 8;
constexpr int kPrimeRuns = 96;
}  // namespace

NoiseSuppressor::~NoiseSuppressor() {
  if (state_) speex_preprocess_state_destroy(state_);
}

bool NoiseSuppressor::Init(int rate) {
  if (state_) speex_preprocess_state_destroy(state_);
  frame_ = rate / 100;
  state_ = speex_preprocess_state_init(frame_, rate);
  if (!state_) return false;
  pcm_.assign(frame_, 0);
  scratch_.assign(frame_, 0);
  first_.assign(static_cast<size_t>(frame_) * kPrimeFrames, 0);
  seen_ = 0;
  int on = 1, off = 0;
  speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_AGC, &off);
  speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_DEREVERB, &off);
  Apply();
  return true;
}

void NoiseSuppressor::SetMode(int mode) {
  mode_ = std::clamp(mode, 0, 3);
  if (state_) Apply();
}

void NoiseSuppressor::Apply() {
  int depth = -6 * (mode_ + 1);  // dB
  speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &depth);
}

void NoiseSuppressor::Process(const float* in, float* out) {
  for (int i = 0; i < frame_; ++i) pcm_[i] = ToPcm16(in[i] * kDown);
  if (seen_ < kPrimeFrames) {
    // The estimator's noise estimate starts empty and takes about a second to
    // build, leaving the start unsuppressed. It learns the first frame at
    // once (copies run and thrown away), and again from the first
    // kPrimeFrames frames together once they are in, which smooths out a
    // single frame's chance dips. Should these frames hold speech, the
    // estimate falls back to the noise within frames.
    std::copy(pcm_.begin(), pcm_.end(), first_.begin() + static_cast<size_t>(seen_) * frame_);
    ++seen_;
    if (seen_ == 1 || seen_ == kPrimeFrames) {
      for (int k = 0; k < kPrimeRuns; ++k) {
        const size_t f = static_cast<size_t>(k % seen_) * frame_;
        std::copy(first_.begin() + f, first_.begin() + f + frame_, scratch_.begin());
        speex_preprocess_run(state_, scratch_.data());
      }
    }
  }
  speex_preprocess_run(state_, pcm_.data());
  for (int i = 0; i < frame_; ++i) out[i] = pcm_[i] * kUp;
}

}  // namespace w6ssp
