// One meaning for the microphones' delays across the localiser (w6_sl_*) and
// the kit's beamformer (w6ssp_bf_*): a delay is the channel's sampling delay,
// the converter samples it that much late, so a sound appears that much
// earlier in its samples (they lead); samples that lag have a negative delay.
//
// A 6-microphone ring of 5 cm hears a talker (white noise, room noise 20 dB
// down) whose sound reaches the odd channels' samples late:
// - by 0.5 ms (8 samples, more than the ring's aperture of 4.7 samples),
//   declared as such (-0.5 ms): the talker is localised within the error of
//   a ring without delays and beamed at the same gain; declared with the
//   opposite sign (or not at all), the beam loses the talker (the odd and
//   even channels no longer add up). The localiser is not moved by a lag this
//   large whatever is declared: every pair of an odd and an even channel is
//   then read far from its correlation peak and drops out, and the pairs
//   within each parity still find the talker.
// - by 0.1 ms (1.6 samples), where the mixed pairs stay within reach: the
//   same, and the opposite sign now puts the localiser clearly off too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "ext/w6ssp.h"
#include "include/kestrel.h"
#include "tests/engine/vbv/ring_scene.h"

namespace {

using vbv_testing::kPi;
using vbv_testing::Rms;

constexpr int kMics = 6;
constexpr int kSamples = 2 * 16000;
constexpr double kTalkerDeg = 70.0;

struct Outcome {
  double errorDeg;  // angle between the talker and the localised direction
  double gainDb;    // beam level over the talker's level, steered at the talker
};

std::string Show(const char* name, const Outcome& o) {
  return std::string(name) + ": " + std::to_string(o.errorDeg) + " degrees off, " + std::to_string(o.gainDb) + " dB";
}

// The odd channels' samples lag by `lag` seconds in the scene; the
// localiser and the beamformer are told `declared` for them.
Outcome Listen(float lag, float declared) {
  const std::vector<float> pos = vbv_testing::Ring(kMics, 0.05);
  std::vector<float> latency(kMics, 0.0f), told(kMics, 0.0f);
  for (int m = 1; m < kMics; m += 2) {
    latency[m] = lag;
    told[m] = declared;
  }
  std::mt19937 rng(11);
  std::normal_distribution<float> g(0.0f, 1000.0f);
  std::vector<float> src(kSamples);
  for (float& v : src) v = g(rng);
  const auto ch = vbv_testing::RenderPlaneWave(src, pos, kTalkerDeg, 100.0, latency);
  Outcome o{};

  const int64_t sl = w6_sl_create(kMics, pos.data(), told.data());
  EXPECT_NE(sl, 0);
  std::vector<float*> p(kMics);
  for (int m = 0; m < kMics; ++m) p[m] = const_cast<float*>(ch[m].data());
  w6_sl_put_data(sl, p.data(), kSamples);
  float dir[2] = {0, 0};
  w6_sl_get_candidate(sl, kSamples, 0, dir, 0);
  w6_sl_free(sl);
  // The localiser reports the talker at azimuth + pi.
  const double az = dir[0] - kPi, el = dir[1];
  const double t = kTalkerDeg * kPi / 180;
  const double dot = std::cos(el) * std::cos(az) * std::cos(t) + std::cos(el) * std::sin(az) * std::sin(t);
  o.errorDeg = std::acos(std::max(-1.0, std::min(1.0, dot))) * 180 / kPi;

  // The beam steered at the talker as the pipeline steers it.
  const int64_t bf = w6ssp_bf_create(pos.data(), kMics);
  EXPECT_EQ(w6ssp_bf_init(bf, 10, 16000), 0);
  EXPECT_EQ(w6ssp_bf_set_mic_delays(bf, told.data(), kMics), 0);
  const float reported = static_cast<float>(t + kPi);
  EXPECT_EQ(w6ssp_bf_steer(bf, reported, 0.0f, reported + 3.1415925f, 0), 0);
  std::vector<float> frame(160 * kMics), out(kSamples);
  for (int s = 0; s + 160 <= kSamples; s += 160) {
    for (int m = 0; m < kMics; ++m) std::copy(ch[m].begin() + s, ch[m].begin() + s + 160, frame.begin() + 160 * m);
    w6ssp_bf_process(bf, frame.data(), 160 * kMics, kMics, out.data() + s);
  }
  w6ssp_bf_free(bf);
  const int half = kSamples / 2;
  o.gainDb = 20 * std::log10(Rms(out.data() + half, half) / Rms(src.data() + half, half));
  return o;
}

TEST(DelayConvention, HalfAMillisecondDeclaredAsSuchIsCompensated) {
  const float lag = 0.0005f;
  const Outcome plain = Listen(0.0f, 0.0f);
  const Outcome declared = Listen(lag, -lag);
  const Outcome opposite = Listen(lag, lag);
  const Outcome ignored = Listen(lag, 0.0f);
  const std::string seen = Show("no delays", plain) + "; " + Show("declared", declared) + "; " +
                           Show("opposite sign", opposite) + "; " + Show("not declared", ignored);
  SCOPED_TRACE(seen);
  RecordProperty("outcomes", seen);
  EXPECT_LE(plain.errorDeg, 5.0);
  EXPECT_NEAR(plain.gainDb, 0.0, 1.0);
  // Declared: the same error and the same gain.
  EXPECT_LE(declared.errorDeg, plain.errorDeg + 5.0);
  EXPECT_NEAR(declared.gainDb, plain.gainDb, 0.3);
  // The opposite sign doubles the misalignment: the beam loses half the
  // channels' coherence (3 dB for white noise).
  EXPECT_LE(opposite.gainDb, plain.gainDb - 2.0);
  EXPECT_LE(ignored.gainDb, plain.gainDb - 2.0);
  // The localiser keeps the talker by the pairs within each parity.
  EXPECT_LE(opposite.errorDeg, plain.errorDeg + 5.0);
}

TEST(DelayConvention, ATenthOfAMillisecondWithTheWrongSignMisleadsBoth) {
  const float lag = 0.0001f;
  const Outcome plain = Listen(0.0f, 0.0f);
  const Outcome declared = Listen(lag, -lag);
  const Outcome opposite = Listen(lag, lag);
  const std::string seen =
      Show("no delays", plain) + "; " + Show("declared", declared) + "; " + Show("opposite sign", opposite);
  SCOPED_TRACE(seen);
  RecordProperty("outcomes", seen);
  EXPECT_LE(declared.errorDeg, plain.errorDeg + 5.0);
  EXPECT_NEAR(declared.gainDb, plain.gainDb, 0.3);
  EXPECT_GE(opposite.errorDeg, 30.0);
  EXPECT_LE(opposite.gainDb, plain.gainDb - 2.0);
}

}  // namespace
