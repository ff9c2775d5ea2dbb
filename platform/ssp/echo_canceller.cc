#include "platform/ssp/echo_canceller.h"

#include <algorithm>
#include <cmath>

namespace w6ssp {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Step before the leakage is measured, and the largest one after (both on
// the block-normalised gradient, whose zero-padded error halves the
// effective step).
constexpr float kStartStep = 0.5f;
constexpr float kMaxStep = 1.f;
// Blocks of playback, in units of the filter's span, before the leakage
// drives the step.
constexpr int kTrustSpans = 2;
// Smoothing of the coherence's spectra per block (about ten blocks), and the
// coherence that chance reaches with so few blocks, taken as the largest of
// four lags: below it a bin counts as free of echo.
constexpr float kCohRate = 0.2f;
constexpr float kCohBias = 0.5f;
// Residual suppression: the factor on leakage times estimate (the leakage is
// a broadband average, and music leaves bins far above it), and the gain
// floor. Raising the factor buys echo reduction on music at the cost of a
// double-talking near end: at 32, about 1 dB of a talker at the echo's level.
constexpr float kOverSuppress = 32.f;
constexpr float kGainFloor = 0.003f;  // -50 dB

// Input is taken as it comes, with 30 dB of headroom above 16-bit full scale:
// clipping the echo would add distortion no linear filter can follow. Only
// what could overflow the filter's sums (or is not a number) is limited.
inline float Limit(float v) {
  if (!(v == v)) return 0.f;
  return std::clamp(v, -1048576.f, 1048576.f);
}
// Output saturates at 16-bit full scale, the canceller's stated scale.
inline float Sat16(float v) {
  if (!(v == v)) return 0.f;
  return std::clamp(v, -32768.f, 32767.f);
}

}  // namespace

bool EchoCanceller::Init(int rate, int mics, int refs) {
  mics_ = 0;
  if (mics < 1 || refs < 1 || rate <= 0) return false;
  if (!fft_.Init(kFft)) return false;
  refs_ = refs;
  const int taps = static_cast<int>(static_cast<long>(rate) * kTailMs / 1000);
  parts_ = std::max(1, (taps + kFrame - 1) / kFrame);
  head_ = 0;
  turn_ = 0;
  window_.resize(kFft);
  for (int i = 0; i < kFft; ++i) {
    window_[i] = static_cast<float>(std::sqrt(0.5 - 0.5 * std::cos(2.0 * kPi * i / kFft)));
  }
  const size_t spectra = static_cast<size_t>(refs) * parts_ * kBins;
  ref_.assign(static_cast<size_t>(kFrame) * refs, 0.f);
  ref_prev_.assign(static_cast<size_t>(kFrame) * refs, 0.f);
  x_re_.assign(spectra, 0.f);
  x_im_.assign(spectra, 0.f);
  x_pow_.assign(static_cast<size_t>(parts_) * kBins, 0.f);
  x_sum_.assign(kBins, 0.f);
  xx_.assign(static_cast<size_t>(refs) * kLags * kBins, 0.f);
  mic_.assign(mics, Mic());
  for (Mic& m : mic_) {
    m.w_re.assign(spectra, 0.f);
    m.w_im.assign(spectra, 0.f);
    m.e_prev.assign(kFrame, 0.f);
    m.y_prev.assign(kFrame, 0.f);
    m.overlap.assign(kFrame, 0.f);
    m.e_pow.assign(kBins, 0.f);
    m.y_pow.assign(kBins, 0.f);
    m.res.assign(kBins, 0.f);
    m.err.assign(kBins, 0.f);
    m.err_s.assign(kBins, 0.f);
    m.cx_re.assign(static_cast<size_t>(refs) * kLags * kBins, 0.f);
    m.cx_im.assign(static_cast<size_t>(refs) * kLags * kBins, 0.f);
    m.ee.assign(kBins, 0.f);
    m.coh.assign(kBins, 0.f);
  }
  t_.assign(kFft, 0.f);
  for (std::vector<float>* v : {&s_re_, &s_im_, &e_re_, &e_im_, &er_re_, &er_im_, &yr_re_, &yr_im_,
                                &step_}) {
    v->assign(kBins, 0.f);
  }
  y_.assign(kFrame, 0.f);
  e_.assign(kFrame, 0.f);
  ref_playing_ = false;
  mics_ = mics;
  return true;
}

void EchoCanceller::BufferFarend(const float* ref) {
  ref_playing_ = false;
  for (int c = 0; c < refs_; ++c) {
    const float* x = ref + static_cast<size_t>(c) * kFrame;
    float* r = &ref_[static_cast<size_t>(c) * kFrame];
    double energy = 0.0;
    for (int i = 0; i < kFrame; ++i) {
      r[i] = Limit(x[i]);
      energy += static_cast<double>(r[i]) * r[i];
    }
    if (energy >= static_cast<double>(kPlaybackRms) * kPlaybackRms * kFrame) ref_playing_ = true;
  }
}

bool EchoCanceller::Process(const float* in, float* out) {
  // The newest reference block's spectrum over the last two blocks.
  head_ = (head_ + 1) % parts_;
  float* pow = &x_pow_[static_cast<size_t>(head_) * kBins];
  std::fill(pow, pow + kBins, 0.f);
  for (int r = 0; r < refs_; ++r) {
    float* prev = &ref_prev_[static_cast<size_t>(r) * kFrame];
    const float* cur = &ref_[static_cast<size_t>(r) * kFrame];
    std::copy(prev, prev + kFrame, t_.begin());
    std::copy(cur, cur + kFrame, t_.begin() + kFrame);
    const size_t at = (static_cast<size_t>(r) * parts_ + head_) * kBins;
    fft_.Forward(t_.data(), &x_re_[at], &x_im_[at]);
    for (int k = 0; k < kBins; ++k) pow[k] += x_re_[at + k] * x_re_[at + k] + x_im_[at + k] * x_im_[at + k];
    std::copy(cur, cur + kFrame, prev);
  }
  std::fill(x_sum_.begin(), x_sum_.end(), 0.f);
  for (int p = 0; p < parts_; ++p) {
    const float* q = &x_pow_[static_cast<size_t>(p) * kBins];
    for (int k = 0; k < kBins; ++k) x_sum_[k] += q[k];
  }

  for (int r = 0; r < refs_; ++r) {
    for (int l = 0; l < kLags; ++l) {
      const size_t at = (static_cast<size_t>(r) * parts_ + (head_ - l + parts_) % parts_) * kBins;
      float* xx = &xx_[(static_cast<size_t>(r) * kLags + l) * kBins];
      for (int k = 0; k < kBins; ++k) {
        xx[k] += kCohRate * (x_re_[at + k] * x_re_[at + k] + x_im_[at + k] * x_im_[at + k] - xx[k]);
      }
    }
  }
  for (int m = 0; m < mics_; ++m) {
    Cancel(mic_[m], in + static_cast<size_t>(m) * kFrame, out + static_cast<size_t>(m) * kFrame);
  }

  turn_ = (turn_ + 1) % parts_;
  const bool playing = ref_playing_;
  // The reference is used once; without a new one the next frame hears none.
  std::fill(ref_.begin(), ref_.end(), 0.f);
  ref_playing_ = false;
  return playing;
}

void EchoCanceller::Cancel(Mic& m, const float* d, float* out) {
  // Echo estimate: the filter over the reference ring, valid in the second
  // half of the inverse transform.
  std::fill(s_re_.begin(), s_re_.end(), 0.f);
  std::fill(s_im_.begin(), s_im_.end(), 0.f);
  for (int r = 0; r < refs_; ++r) {
    for (int p = 0; p < parts_; ++p) {
      const int slot = (head_ - p + parts_) % parts_;
      const float* xr = &x_re_[(static_cast<size_t>(r) * parts_ + slot) * kBins];
      const float* xi = &x_im_[(static_cast<size_t>(r) * parts_ + slot) * kBins];
      const float* wr = &m.w_re[(static_cast<size_t>(r) * parts_ + p) * kBins];
      const float* wi = &m.w_im[(static_cast<size_t>(r) * parts_ + p) * kBins];
      for (int k = 0; k < kBins; ++k) {
        s_re_[k] += wr[k] * xr[k] - wi[k] * xi[k];
        s_im_[k] += wr[k] * xi[k] + wi[k] * xr[k];
      }
    }
  }
  fft_.Inverse(s_re_.data(), s_im_.data(), t_.data());
  for (int i = 0; i < kFrame; ++i) {
    y_[i] = t_[kFrame + i];
    e_[i] = Limit(d[i]) - y_[i];
  }

  // Error and estimate on the suppressor's analysis (also the leakage's).
  for (int i = 0; i < kFrame; ++i) {
    t_[i] = m.e_prev[i] * window_[i];
    t_[kFrame + i] = e_[i] * window_[kFrame + i];
  }
  fft_.Forward(t_.data(), er_re_.data(), er_im_.data());
  for (int i = 0; i < kFrame; ++i) {
    t_[i] = m.y_prev[i] * window_[i];
    t_[kFrame + i] = y_[i] * window_[kFrame + i];
  }
  fft_.Forward(t_.data(), yr_re_.data(), yr_im_.data());
  std::copy(e_.begin(), e_.end(), m.e_prev.begin());
  std::copy(y_.begin(), y_.end(), m.y_prev.begin());

  // Coherence of the error with the reference over the last blocks: the
  // share of the error that is still echo, also where the filter has not
  // learnt anything yet (a new note), and low where a near-end talker speaks.
  std::fill(m.coh.begin(), m.coh.end(), 0.f);
  for (int k = 0; k < kBins; ++k) {
    m.ee[k] += kCohRate * (er_re_[k] * er_re_[k] + er_im_[k] * er_im_[k] - m.ee[k]);
  }
  for (int r = 0; r < refs_; ++r) {
    for (int l = 0; l < kLags; ++l) {
      const size_t at = (static_cast<size_t>(r) * parts_ + (head_ - l + parts_) % parts_) * kBins;
      const size_t c = (static_cast<size_t>(r) * kLags + l) * kBins;
      float* cr = &m.cx_re[c];
      float* ci = &m.cx_im[c];
      const float* xx = &xx_[c];
      for (int k = 0; k < kBins; ++k) {
        // E times the conjugate of X.
        const float pr = er_re_[k] * x_re_[at + k] + er_im_[k] * x_im_[at + k];
        const float pi = er_im_[k] * x_re_[at + k] - er_re_[k] * x_im_[at + k];
        cr[k] += kCohRate * (pr - cr[k]);
        ci[k] += kCohRate * (pi - ci[k]);
        // A reference at converter-noise level is coherent with a near-end
        // talker only by chance: such bins carry no echo.
        if (xx[k] < kFft * kPlaybackRms * kPlaybackRms) continue;
        const float num = cr[k] * cr[k] + ci[k] * ci[k];
        const float den = xx[k] * m.ee[k] + 1e-3f;
        m.coh[k] = std::max(m.coh[k], std::min(1.f, num / den));
      }
    }
  }
  for (int k = 0; k < kBins; ++k) m.coh[k] = std::max(0.f, (m.coh[k] - kCohBias) / (1.f - kCohBias));

  // Leakage: the regression of the error's power variations on the
  // estimate's, over bins and (slowly) over blocks. A near-end talker adds
  // power that does not follow the estimate and leaves the slope alone.
  double see = 0.0, syy = 0.0, cey = 0.0, cyy = 0.0;
  for (int k = 0; k < kBins; ++k) {
    const float pe = er_re_[k] * er_re_[k] + er_im_[k] * er_im_[k];
    const float py = yr_re_[k] * yr_re_[k] + yr_im_[k] * yr_im_[k];
    m.e_pow[k] += 0.1f * (pe - m.e_pow[k]);
    m.y_pow[k] += 0.1f * (py - m.y_pow[k]);
    const double de = pe - m.e_pow[k], dy = py - m.y_pow[k];
    cey += de * dy;
    cyy += dy * dy;
    see += pe;
    syy += py;
    m.err[k] = pe;
    step_[k] = py;  // the estimate's power, until the step replaces it
  }
  double xs = 0.0;
  for (int k = 0; k < kBins; ++k) xs += x_sum_[k];
  const double quiet = static_cast<double>(parts_) * kFft * kBins * kPlaybackRms * kPlaybackRms;
  const bool active = xs > quiet;
  if (active && syy > 0.0) {
    // Faster while the estimate dominates the error, slow in double talk.
    const double a = std::min(0.02, 0.05 * syy / (see + 1.0));
    m.pey = (1.0 - a) * m.pey + a * cey;
    m.pyy = (1.0 - a) * m.pyy + a * cyy;
    if (m.pyy > 0.0) {
      m.leak = static_cast<float>(std::clamp(m.pey / m.pyy, 0.0005, 1.0));
    }
    if (m.heard < kTrustSpans * parts_) ++m.heard;
  }

  // Per-bin step: normalised by the reference power over the filter's span,
  // scaled by the echo's share of the error once the leakage is trusted.
  const float reg = static_cast<float>(parts_) * kFft * kPlaybackRms * kPlaybackRms;
  const bool trusted = m.heard >= kTrustSpans * parts_;
  const float frame_share =
      static_cast<float>(std::min(1.0, m.leak * syy / (see + 1.0)));
  for (int k = 0; k < kBins; ++k) {
    float share = kStartStep;
    if (trusted) {
      const float own = std::max(m.coh[k], std::min(1.f, m.leak * step_[k] / (m.err[k] + 1.f)));
      share = kMaxStep * (0.7f * own + 0.3f * frame_share);
    }
    step_[k] = active ? share / (x_sum_[k] + reg) : 0.f;
  }

  if (active) {
    // Gradient from the zero-padded error block.
    std::fill(t_.begin(), t_.begin() + kFrame, 0.f);
    std::copy(e_.begin(), e_.end(), t_.begin() + kFrame);
    fft_.Forward(t_.data(), e_re_.data(), e_im_.data());
    for (int k = 0; k < kBins; ++k) {
      e_re_[k] *= step_[k];
      e_im_[k] *= step_[k];
    }
    for (int r = 0; r < refs_; ++r) {
      for (int p = 0; p < parts_; ++p) {
        const int slot = (head_ - p + parts_) % parts_;
        const float* xr = &x_re_[(static_cast<size_t>(r) * parts_ + slot) * kBins];
        const float* xi = &x_im_[(static_cast<size_t>(r) * parts_ + slot) * kBins];
        float* wr = &m.w_re[(static_cast<size_t>(r) * parts_ + p) * kBins];
        float* wi = &m.w_im[(static_cast<size_t>(r) * parts_ + p) * kBins];
        for (int k = 0; k < kBins; ++k) {
          wr[k] += xr[k] * e_re_[k] + xi[k] * e_im_[k];
          wi[k] += xr[k] * e_im_[k] - xi[k] * e_re_[k];
        }
      }
      // One partition per block back to a block's worth of taps.
      float* wr = &m.w_re[(static_cast<size_t>(r) * parts_ + turn_) * kBins];
      float* wi = &m.w_im[(static_cast<size_t>(r) * parts_ + turn_) * kBins];
      fft_.Inverse(wr, wi, t_.data());
      std::fill(t_.begin() + kFrame, t_.end(), 0.f);
      fft_.Forward(t_.data(), wr, wi);
    }
  }

  // Residual echo suppression on the analysed error.
  for (int k = 0; k < kBins; ++k) {
    const float py = yr_re_[k] * yr_re_[k] + yr_im_[k] * yr_im_[k];
    m.res[k] += 0.5f * (m.leak * py - m.res[k]);
    m.err_s[k] += 0.5f * (m.err[k] - m.err_s[k]);
    // The squared gain suppresses bins that are mostly echo much harder
    // than one minus the share, and costs little where the share is small.
    const float share = std::max(kOverSuppress * m.res[k] / (m.err_s[k] + 1e-3f), m.coh[k]);
    const float keep = std::max(0.f, 1.f - share);
    const float g = std::max(kGainFloor, keep * keep);
    er_re_[k] *= g;
    er_im_[k] *= g;
  }
  fft_.Inverse(er_re_.data(), er_im_.data(), t_.data());
  for (int i = 0; i < kFrame; ++i) {
    out[i] = Sat16(m.overlap[i] + t_[i] * window_[i]);
    m.overlap[i] = t_[kFrame + i] * window_[kFrame + i];
  }
}

}  // namespace w6ssp
