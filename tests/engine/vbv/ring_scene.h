// A far-field talker in front of a ring of microphones, for the pipeline's
// scene tests: a mono source (the tone word of the wake-engine fixture)
// arrives as a plane wave from a given azimuth, each channel receiving it
// with its exact fractional delay at 16 kHz (windowed-sinc interpolation),
// plus independent room noise 20 dB below the source's level. A channel may
// carry an extra latency (its samples lag by that much), as a converter
// that samples it late would give.
#ifndef KESTREL_TESTS_ENGINE_VBV_RING_SCENE_H
#define KESTREL_TESTS_ENGINE_VBV_RING_SCENE_H

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace vbv_testing {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSound = 343.3;  // m/s, as the localiser and the kit assume
constexpr int kRate = 16000;

// M microphones on a circle of the given radius in the x-y plane, the first
// on the x axis, counter-clockwise.
inline std::vector<float> Ring(int M, double radius) {
  std::vector<float> pos;
  for (int i = 0; i < M; ++i) {
    const double a = 2 * kPi * i / M;
    pos.push_back(static_cast<float>(radius * std::cos(a)));
    pos.push_back(static_cast<float>(radius * std::sin(a)));
    pos.push_back(0.0f);
  }
  return pos;
}

// RMS of a span.
inline double Rms(const float* x, int n) {
  double e = 0;
  for (int i = 0; i < n; ++i) e += static_cast<double>(x[i]) * x[i];
  return n > 0 ? std::sqrt(e / n) : 0.0;
}

// The channels of a plane wave of `source` from azimuth `azDeg` (degrees,
// counter-clockwise from the x axis, in the array's plane). `latency`
// (seconds per channel, may be empty) delays channel m's samples further.
// `noiseRms` is the level of the independent noise of every channel.
inline std::vector<std::vector<float>> RenderPlaneWave(const std::vector<float>& source, const std::vector<float>& pos,
                                                       double azDeg, double noiseRms,
                                                       const std::vector<float>& latency = {}, unsigned seed = 7) {
  constexpr int kTaps = 24;
  const int M = static_cast<int>(pos.size() / 3);
  const double az = azDeg * kPi / 180;
  const double u[2] = {std::cos(az), std::sin(az)};
  const int n = static_cast<int>(source.size());
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0.0, noiseRms);
  std::vector<std::vector<float>> ch(M, std::vector<float>(n));
  for (int m = 0; m < M; ++m) {
    // A microphone towards the talker hears the wave earlier; 4 samples of
    // common delay keep every delay positive.
    double tau = 4.0 - (pos[3 * m] * u[0] + pos[3 * m + 1] * u[1]) / kSound * kRate;
    if (!latency.empty()) tau += latency[m] * kRate;
    const int D = static_cast<int>(std::floor(tau));
    const double f = tau - D;
    double tap[2 * kTaps + 1];
    for (int k = -kTaps; k <= kTaps; ++k) {
      const double x = k - f;
      const double sinc = x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
      const double w = std::fabs(x) > kTaps ? 0.0 : 0.42 + 0.5 * std::cos(kPi * x / kTaps) + 0.08 * std::cos(2 * kPi * x / kTaps);
      tap[k + kTaps] = sinc * w;
    }
    for (int i = 0; i < n; ++i) {
      double acc = 0;
      for (int k = -kTaps; k <= kTaps; ++k) {
        const int j = i - D - k;
        if (j >= 0 && j < n) acc += source[j] * tap[k + kTaps];
      }
      ch[m][i] = static_cast<float>(acc + g(rng));
    }
  }
  return ch;
}

}  // namespace vbv_testing

#endif
