#include "tests/frontend/stage/stage1/capture_scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tests/platform/signals.h"

namespace testing_support {

namespace {

using testsig::kPi;

// Interpolation by 3 to 48 kHz: a Blackman-windowed sinc with its cutoff at
// 8 kHz, 145 taps. The kernel is 1 at 0 and 0 at every other multiple of 3,
// so each 16 kHz sample is kept as it is and a channel that is 0 stays
// exactly 0 up to 24 input samples before its first non-zero sample.
constexpr int kHalf = 72;

std::vector<double> Kernel() {
  std::vector<double> h(2 * kHalf + 1);
  for (int d = -kHalf; d <= kHalf; ++d) {
    const double x = d / 3.0;
    const double sinc = d == 0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
    const double w = 0.42 + 0.5 * std::cos(kPi * d / (kHalf + 1)) + 0.08 * std::cos(2 * kPi * d / (kHalf + 1));
    h[d + kHalf] = sinc * w;
  }
  return h;
}

std::vector<float> Interpolate3(const std::vector<float>& x) {
  static const std::vector<double> h = Kernel();
  const int n = static_cast<int>(x.size());
  std::vector<double> y(static_cast<size_t>(3) * n, 0.0);
  for (int i = 0; i < n; ++i) {
    if (x[i] == 0.0f) continue;
    for (int d = -kHalf; d <= kHalf; ++d) {
      const int t = 3 * i + d;
      if (t >= 0 && t < 3 * n) y[t] += x[i] * h[d + kHalf];
    }
  }
  return std::vector<float>(y.begin(), y.end());
}

// Three tones of equal amplitude with the given total RMS: a mains-like hum
// of a microphone whose amplifier has gone wrong. Whole periods in a second,
// so a one-second measurement sees exactly that RMS.
std::vector<float> Hum(int n, double rms) {
  const double a = rms / std::sqrt(1.5);
  std::vector<float> x(n, 0.0f);
  for (double f : {300.0, 1100.0, 2500.0}) {
    for (int i = 0; i < n; ++i) x[i] += static_cast<float>(a * std::sin(2 * kPi * f * i / kSceneRate));
  }
  return x;
}

std::vector<float> Shift(const std::vector<float>& x, int by) {
  std::vector<float> y(x.size(), 0.0f);
  for (size_t i = static_cast<size_t>(by); i < x.size(); ++i) y[i] = x[i - by];
  return y;
}

void Store(uint8_t* p, int32_t v, int bytes) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int b = 0; b < bytes; ++b) p[b] = static_cast<uint8_t>(u >> (8 * b));
}

}  // namespace

std::vector<float> MusicLike(int n, double rms, uint64_t seed) {
  // Notes of a pentatonic scale over three octaves from 110 Hz.
  static const double kRatios[] = {1.0, 9.0 / 8, 5.0 / 4, 3.0 / 2, 5.0 / 3};
  testsig::Rng rng(seed);
  std::vector<double> notes(n, 0.0), drums(n, 0.0);
  for (int pos = 0; pos < n;) {
    const int len = static_cast<int>((0.15 + 0.25 * rng.Uniform()) * kSceneRate);
    const int ring = len * 8 / 5;  // a note rings on under the next one
    const int voices = 2 + static_cast<int>(rng.Next() % 2);
    for (int v = 0; v < voices; ++v) {
      const double f0 = 110.0 * std::pow(2.0, static_cast<double>(rng.Next() % 3)) * kRatios[rng.Next() % 5];
      const double amp = 0.5 + 0.5 * rng.Uniform();
      // Bright instruments: harmonics falling as 1/sqrt(k) up to 7 kHz.
      for (int k = 1; k <= 16 && k * f0 < 7000.0; ++k) {
        const double phase = 2 * kPi * rng.Uniform();
        const double a = amp / std::sqrt(static_cast<double>(k));
        for (int i = 0; i < ring && pos + i < n; ++i) {
          const double env = (1.0 - std::exp(-i / (0.01 * kSceneRate))) * std::exp(-i / (0.3 * kSceneRate));
          notes[pos + i] += a * env * std::sin(2 * kPi * k * f0 * i / kSceneRate + phase);
        }
      }
    }
    // A drum hit on every note: a noise burst that dies away in about 80 ms.
    const double hit = 0.5 + rng.Uniform();
    for (int i = 0; i < ring && pos + i < n; ++i) {
      drums[pos + i] += hit * std::exp(-i / (0.08 * kSceneRate)) * rng.Gauss();
    }
    pos += len;
  }
  // Notes and drums at equal power, and a steady hi-hat 12 dB below, so the
  // whole band is played and the music is never silent.
  std::vector<float> a(notes.begin(), notes.end()), b(drums.begin(), drums.end());
  testsig::SetRms(a, rms);
  testsig::SetRms(b, rms);
  const std::vector<float> hat = testsig::WhiteNoise(n, 0.25 * rms, seed + 1000);
  std::vector<float> out(n);
  for (int i = 0; i < n; ++i) out[i] = a[i] + b[i] + hat[i];
  testsig::SetRms(out, rms);
  return out;
}

Scene MakeScene(const SceneDesc& desc) {
  Scene s;
  s.quiet = static_cast<int>(desc.quiet_s * kSceneRate);
  const int play = static_cast<int>(desc.play_s * kSceneRate);
  s.length = s.quiet + play;
  s.ref.assign(kSceneRefs, std::vector<float>(s.length, 0.0f));
  s.echo.assign(kSceneMics, std::vector<float>(s.length, 0.0f));
  s.near.assign(kSceneMics, std::vector<float>(s.length, 0.0f));
  s.mic.assign(kSceneMics, std::vector<float>(s.length, 0.0f));

  if (play > 0) {
    for (int r = 0; r < kSceneRefs; ++r) {
      const std::vector<float> music = MusicLike(play, desc.music_rms, 7 + 31 * r);
      std::copy(music.begin(), music.end(), s.ref[r].begin() + s.quiet);
      // One room, two loudspeakers: direct paths 2.5 and 3 ms, tails to 100 ms.
      const std::vector<float> heard = testsig::Convolve(s.ref[r], testsig::RoomResponse(1600, 40 + 8 * r, 11 + r));
      for (int m = 0; m < kSceneMics; ++m) {
        const std::vector<float> at = Shift(heard, (m + 2 * r) % 5);
        const float gain = static_cast<float>(0.8 + 0.05 * m - 0.1 * r);
        for (int i = 0; i < s.length; ++i) s.echo[m][i] += gain * at[i];
      }
    }
  }
  if (desc.talk_from_s >= 0.0 && play > 0) {
    const int from = s.quiet + static_cast<int>(desc.talk_from_s * kSceneRate);
    if (from < s.length) {
      const std::vector<float> voice = testsig::SpeechLike(s.length - from, desc.talk_rms, 99);
      for (int m = 0; m < kSceneMics; ++m) {
        const float gain = static_cast<float>(1.0 - 0.03 * m);
        for (int i = from + m % 3; i < s.length; ++i) s.near[m][i] = gain * voice[i - from - m % 3];
      }
    }
  }
  for (int m = 0; m < kSceneMics; ++m) {
    const std::vector<float> noise = testsig::WhiteNoise(s.length, desc.noise_rms, 100 + m);
    const std::vector<float> hum = desc.hum_rms[m] > 0.0 ? Hum(s.length, desc.hum_rms[m]) : std::vector<float>();
    for (int i = 0; i < s.length; ++i) {
      s.mic[m][i] = s.echo[m][i] + s.near[m][i] + noise[i] + desc.dc[m] + (hum.empty() ? 0.0f : hum[i]);
    }
  }
  return s;
}

int PackingBytes(Packing p) { return p == Packing::kPacked24 ? 3 : 4; }

std::vector<uint8_t> Capture(const Scene& scene, Packing packing, int channels) {
  std::vector<std::vector<float>> at48;
  for (const auto& m : scene.mic) at48.push_back(Interpolate3(m));
  for (const auto& r : scene.ref) at48.push_back(Interpolate3(r));
  const int n = 3 * scene.length;
  const int bytes = PackingBytes(packing);
  std::vector<uint8_t> out(static_cast<size_t>(n) * channels * bytes, 0);
  for (int c = 0; c < static_cast<int>(at48.size()) && c < channels; ++c) {
    for (int t = 0; t < n; ++t) {
      // Front-end scale times 4 is the 24-bit integer scale.
      const double v = std::nearbyint(static_cast<double>(at48[c][t]) * 4.0);
      const int32_t q = static_cast<int32_t>(std::clamp(v, -8388608.0, 8388607.0));
      uint8_t* p = &out[(static_cast<size_t>(t) * channels + c) * bytes];
      switch (packing) {
        case Packing::kPacked24: Store(p, q, 3); break;
        case Packing::kLeft32: Store(p, static_cast<int32_t>(static_cast<uint32_t>(q) << 8), 4); break;
        case Packing::kLow24: Store(p, q, 4); break;
      }
    }
  }
  return out;
}

}  // namespace testing_support
