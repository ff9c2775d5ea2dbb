// Test signals for the audio components, built in code so that every fixture
// shows what it contains: white and pink noise, tones, a speech-like voice (a
// glottal pulse train through moving formant resonators, in syllables and
// words), babble of several such voices, music-like notes, room responses,
// and level measurements. Everything is seeded and reproducible on any host.
#ifndef TESTS_PLATFORM_SIGNALS_H
#define TESTS_PLATFORM_SIGNALS_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace testsig {

constexpr int kRate = 16000;
constexpr double kPi = 3.14159265358979323846;

// Small deterministic generator (xorshift64*), uniform and Gaussian draws.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t Next() {
    s_ ^= s_ >> 12;
    s_ ^= s_ << 25;
    s_ ^= s_ >> 27;
    return s_ * 0x2545F4914F6CDD1Dull;
  }
  double Uniform() { return (Next() >> 11) * (1.0 / 9007199254740992.0); }  // [0, 1)
  double Gauss() {
    const double u1 = Uniform() + 1e-300, u2 = Uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
  }

 private:
  uint64_t s_;
};

inline double Rms(const float* x, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
  return n > 0 ? std::sqrt(s / n) : 0.0;
}
inline double Rms(const std::vector<float>& x, int from, int to) {
  return Rms(x.data() + from, to - from);
}
inline double Db(double ratio) { return 20.0 * std::log10(ratio); }

inline void Scale(std::vector<float>& x, double gain) {
  for (float& v : x) v = static_cast<float>(v * gain);
}
// Scales x so that its RMS over all samples is rms.
inline void SetRms(std::vector<float>& x, double rms) {
  const double r = Rms(x.data(), static_cast<int>(x.size()));
  if (r > 0.0) Scale(x, rms / r);
}

inline std::vector<float> WhiteNoise(int n, double rms, uint64_t seed) {
  Rng rng(seed);
  std::vector<float> x(n);
  for (float& v : x) v = static_cast<float>(rms * rng.Gauss());
  return x;
}

inline std::vector<float> Tone(int n, double freq, double amplitude, double phase = 0.0) {
  std::vector<float> x(n);
  for (int i = 0; i < n; ++i) {
    x[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * freq * i / kRate + phase));
  }
  return x;
}

// Two-pole resonator (formant) with centre frequency f and bandwidth bw.
struct Resonator {
  double a1 = 0, a2 = 0, g = 1, y1 = 0, y2 = 0;
  void Set(double f, double bw) {
    const double r = std::exp(-kPi * bw / kRate);
    a1 = 2.0 * r * std::cos(2.0 * kPi * f / kRate);
    a2 = -r * r;
    g = 1.0 - r;
  }
  double Run(double x) {
    const double y = g * x + a1 * y1 + a2 * y2;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// A speech-like voice: syllables of 120..280 ms (voiced, with formants that
// glide between vowel targets, a pitch of 90..220 Hz with a slow drift, a
// raised-cosine loudness contour and a little breath noise), grouped in
// words of 2..4 syllables with 60..200 ms gaps between words. The result
// has the given RMS over its voiced parts, is silent where it says so, and
// fills exactly n samples. active (optional) receives 1 for samples inside a
// syllable.
inline std::vector<float> SpeechLike(int n, double rms, uint64_t seed,
                                     std::vector<uint8_t>* active = nullptr) {
  static const double kVowels[][3] = {{730, 1090, 2440}, {270, 2290, 3010}, {530, 1840, 2480},
                                      {570, 840, 2410},  {300, 870, 2240},  {660, 1720, 2410},
                                      {490, 1350, 1690}, {440, 1020, 2240}};
  Rng rng(seed);
  std::vector<float> x(n, 0.f);
  std::vector<uint8_t> on(n, 0);
  Resonator f1, f2, f3;
  double phase = 0.0;
  double pitch = 110.0 + 80.0 * rng.Uniform();
  int pos = 0;
  while (pos < n) {
    const int syllables = 2 + static_cast<int>(rng.Uniform() * 3.0);
    for (int s = 0; s < syllables && pos < n; ++s) {
      const int len = static_cast<int>((0.12 + 0.16 * rng.Uniform()) * kRate);
      const double* va = kVowels[rng.Next() % 8];
      const double* vb = kVowels[rng.Next() % 8];
      const double loud = 0.5 + 0.5 * rng.Uniform();
      const double p0 = pitch, p1 = std::clamp(pitch * (0.85 + 0.3 * rng.Uniform()), 90.0, 220.0);
      for (int i = 0; i < len && pos < n; ++i, ++pos) {
        const double t = static_cast<double>(i) / len;
        if (i % 80 == 0) {  // formant glide, updated every 5 ms
          f1.Set(va[0] + (vb[0] - va[0]) * t, 80);
          f2.Set(va[1] + (vb[1] - va[1]) * t, 100);
          f3.Set(va[2] + (vb[2] - va[2]) * t, 140);
        }
        const double f0 = p0 + (p1 - p0) * t;
        phase += f0 / kRate;
        double src = 0.0;
        if (phase >= 1.0) {  // one glottal pulse per period
          phase -= 1.0;
          src = 1.0;
        }
        src += 0.02 * rng.Gauss();
        const double env = loud * std::sin(kPi * t) * (0.6 + 0.4 * std::sin(kPi * t));
        const double v = f1.Run(src) * 1.0 + f2.Run(src) * 0.5 + f3.Run(src) * 0.25;
        x[pos] = static_cast<float>(env * v);
        on[pos] = 1;
      }
      pitch = p1;
    }
    pos += static_cast<int>((0.06 + 0.14 * rng.Uniform()) * kRate);
  }
  double sum = 0.0;
  int count = 0;
  for (int i = 0; i < n; ++i) {
    if (on[i]) {
      sum += static_cast<double>(x[i]) * x[i];
      ++count;
    }
  }
  if (count > 0 && sum > 0.0) Scale(x, rms / std::sqrt(sum / count));
  if (active) active->swap(on);
  return x;
}

// Room response of length samples: silence for delay samples, a direct path,
// then a diffuse tail of Gaussian taps whose envelope falls by 60 dB over the
// response's length.
inline std::vector<float> RoomResponse(int length, int delay, uint64_t seed) {
  Rng rng(seed);
  std::vector<float> h(length, 0.f);
  const int tail = length - delay;
  h[delay] = 1.f;
  const double decay = std::log(1000.0) / tail;  // 60 dB over the tail
  for (int i = 1; i < tail; ++i) {
    h[delay + i] += static_cast<float>(0.25 * std::exp(-decay * i) * rng.Gauss());
  }
  return h;
}

// Linear convolution truncated to the input's length.
inline std::vector<float> Convolve(const std::vector<float>& x, const std::vector<float>& h) {
  std::vector<float> y(x.size(), 0.f);
  for (size_t k = 0; k < h.size(); ++k) {
    const float hk = h[k];
    if (hk == 0.f) continue;
    for (size_t i = k; i < x.size(); ++i) y[i] += hk * x[i - k];
  }
  return y;
}

// Pink noise (power falling 3 dB per octave) of the given RMS: Paul Kellet's
// economy filter on white noise.
inline std::vector<float> PinkNoise(int n, double rms, uint64_t seed) {
  Rng rng(seed);
  std::vector<float> x(n);
  double b0 = 0, b1 = 0, b2 = 0;
  for (int i = 0; i < n; ++i) {
    const double w = rng.Gauss();
    b0 = 0.99765 * b0 + w * 0.0990460;
    b1 = 0.96300 * b1 + w * 0.2965164;
    b2 = 0.57000 * b2 + w * 1.0526913;
    x[i] = static_cast<float>(b0 + b1 + b2 + w * 0.1848);
  }
  SetRms(x, rms);
  return x;
}

// Babble: `talkers` speech-like voices of equal level summed, each starting
// at a different point of its words, scaled to the given RMS.
inline std::vector<float> Babble(int n, double rms, int talkers, uint64_t seed) {
  std::vector<float> x(n, 0.f);
  for (int t = 0; t < talkers; ++t) {
    const int lead = static_cast<int>((t * 0.37 + 0.1) * kRate);
    const std::vector<float> v = SpeechLike(n + lead, 1.0, seed * 101 + t);
    for (int i = 0; i < n; ++i) x[i] += v[i + lead];
  }
  SetRms(x, rms);
  return x;
}

// Music-like playback: notes of 150..600 ms, each a chord of three tones
// with five harmonics under a plucked envelope (fast attack, exponential
// decay), some with a noise burst (a drum) at the onset;
// notes overlap as their decays ring on. Scaled to the given RMS.
inline std::vector<float> MusicLike(int n, double rms, uint64_t seed) {
  static const int kScale[] = {0, 2, 4, 5, 7, 9, 11};
  Rng rng(seed);
  std::vector<float> x(n, 0.f);
  int pos = 0;
  while (pos < n) {
    const int len = static_cast<int>((0.15 + 0.45 * rng.Uniform()) * kRate);
    const int ring = std::min(n - pos, len * 3);
    const int root = kScale[rng.Next() % 7] + 12 * static_cast<int>(rng.Next() % 3);
    const double decay = 2.0 + 6.0 * rng.Uniform();  // per second
    const double loud = 0.4 + 0.6 * rng.Uniform();
    for (int k = 0; k < 3; ++k) {
      const double f = 130.8 * std::pow(2.0, (root + 4 * k - (k == 2 ? 1 : 0)) / 12.0);
      for (int h = 1; h <= 5; ++h) {
        if (f * h > 7000.0) break;
        const double a = loud / h;
        // Sine by the two-term recursion y[i] = 2 cos(w) y[i-1] - y[i-2].
        const double w = 2.0 * kPi * f * h / kRate, c = 2.0 * std::cos(w);
        const double ph = 2.0 * kPi * rng.Uniform();
        double y1 = std::sin(ph - w), y2 = std::sin(ph - 2.0 * w);
        double env = 0.0;
        const double fall = std::exp(-decay / kRate);
        for (int i = 0; i < ring; ++i) {
          const double y = c * y1 - y2;
          y2 = y1;
          y1 = y;
          env = i < kRate / 100 ? static_cast<double>(i) / (kRate / 100) : env * fall;
          x[pos + i] += static_cast<float>(a * env * y);
        }
      }
    }
    if (rng.Uniform() < 0.5) {
      const int hit = std::min(n - pos, kRate / 10);
      for (int i = 0; i < hit; ++i) {
        x[pos + i] += static_cast<float>(0.8 * loud * std::exp(-30.0 * i / kRate) * rng.Gauss());
      }
    }
    pos += len;
  }
  SetRms(x, rms);
  return x;
}

// A talker's sentences over noise: `sentences` speech-like sentences of
// 1.2..2.6 s with 2.5..3.5 s between them from 2 s on, over `noise`, at the
// given SNR (the voiced parts' RMS against the noise's). `voiced` marks the
// samples from each sentence's first to its last voiced sample.
struct SpeechScene {
  std::vector<float> mix, speech, noise;
  std::vector<uint8_t> voiced;
};
inline SpeechScene SentencesOver(std::vector<float> noise, double snr_db, int sentences,
                                 uint64_t seed) {
  const int n = static_cast<int>(noise.size());
  SpeechScene s;
  s.noise = std::move(noise);
  s.speech.assign(n, 0.f);
  s.voiced.assign(n, 0);
  const double level = Rms(s.noise, 0, n) * std::pow(10.0, snr_db / 20.0);
  Rng rng(seed * 7 + 3);
  int at = 2 * kRate;
  for (int k = 0; k < sentences && at + 3 * kRate <= n; ++k) {
    const int len = static_cast<int>((1.2 + 1.4 * rng.Uniform()) * kRate);
    std::vector<uint8_t> active;
    const std::vector<float> v = SpeechLike(len, level, seed * 1000 + k, &active);
    int from = -1, to = -1;
    for (int i = 0; i < len && at + i < n; ++i) {
      s.speech[at + i] = v[i];
      if (active[i]) {
        if (from < 0) from = at + i;
        to = at + i + 1;
      }
    }
    for (int i = from; i >= 0 && i < to; ++i) s.voiced[i] = 1;
    at += len + static_cast<int>((2.5 + rng.Uniform()) * kRate);
  }
  s.mix.resize(n);
  for (int i = 0; i < n; ++i) s.mix[i] = s.speech[i] + s.noise[i];
  return s;
}

// Level of `ref` inside `out` over [from, to), in dB relative to `ref`: the
// projection of out on ref at the lag (0..20 ms) where it is largest, so
// that a component's latency does not count as loss and added noise does
// not count as signal. Only samples where mask is set (all when null) count.
inline double ProjectedLevelDb(const std::vector<float>& ref, const std::vector<float>& out,
                               int from, int to, const std::vector<uint8_t>* mask = nullptr) {
  double rr = 0.0, best = 1e-30;
  for (int i = from; i < to; ++i) {
    if (!mask || (*mask)[i]) rr += static_cast<double>(ref[i]) * ref[i];
  }
  for (int lag = 0; lag <= kRate / 50; ++lag) {
    double ry = 0.0;
    for (int i = from; i < to && i + lag < static_cast<int>(out.size()); ++i) {
      if (!mask || (*mask)[i]) ry += static_cast<double>(ref[i]) * out[i + lag];
    }
    best = std::max(best, ry);
  }
  return 10.0 * std::log10(best / rr);
}

// Samples whose value is at least `level` in magnitude.
inline int CountAbove(const std::vector<float>& x, int from, int to, double level) {
  int c = 0;
  for (int i = from; i < to; ++i) c += std::fabs(x[i]) >= level;
  return c;
}

}  // namespace testsig

#endif  // TESTS_PLATFORM_SIGNALS_H
