// Stage 3's beam: it looks at azimuth 0 as the localiser reports directions,
// which is a talker on the negative x axis (180 degrees); the one-time
// microphone check removes failed microphones from it, for later instances
// too, but never all of them.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "include/plover.h"
#include "tests/frontend/stage/stage3/stage3_scene.h"
#include "tests/support/log_capture.h"

namespace {

using namespace stage3_scene;
using testsig::Db;
using testsig::Rms;

constexpr double kLook = 180.0;  // physical direction of the fixed beam
constexpr double kTone = 3000.0;
constexpr double kRms = 1000.0;  // well inside 16 bits: no gain control here
constexpr int kLen = 8000;       // half a second

Settings BeamOnly() {
  Settings s;
  s.agc = 0;
  return s;
}

// Level of a 3-kHz tone of RMS 1000 from `azimuth` after the beam, in dB,
// measured over the second half (the beam's filters have settled).
double Gain(void* h, const Planar& ch) {
  const std::vector<float> y = ToFloat(Feed(h, ch, {kFrame}));
  return Db(Rms(y, kLen / 2, kLen) / kRms);
}

int Count(const testing_support::LogCapture& log, const std::string& part) {
  int c = 0;
  for (const auto& line : log.Lines()) c += line.text.find(part) != std::string::npos;
  return c;
}

Planar Tone(double azimuth, const std::vector<int>& failed = {}) {
  Planar ch = PlaneTone(azimuth, kTone, kRms * std::sqrt(2.0), kLen);
  Mark(ch, failed);
  return ch;
}

TEST(Stage3Beam, PassesTheLookDirectionAndAttenuates90DegreesAway) {
  Store store(BeamOnly());
  {
    Instance inst;
    ASSERT_NE(nullptr, inst.get());
    EXPECT_NEAR(0.0, Gain(inst.get(), Tone(kLook)), 3.0);
  }
  for (double side : {-90.0, 90.0}) {
    SCOPED_TRACE(::testing::Message() << "talker at " << kLook + side << " degrees");
    Instance inst;
    EXPECT_LE(Gain(inst.get(), Tone(kLook + side)), -6.0);
  }
}

// Microphone 4 marked failed in the first block: logged, and the rebuilt
// beam still passes the look direction. It ignores that channel entirely,
// and so does every later instance: one fed loud noise on microphone 4
// (marked good) delivers the very same samples.
TEST(Stage3Beam, FailedMicrophoneLeavesTheBeamForGood) {
  Store store(BeamOnly());
  const Planar marked = Tone(kLook, {4});
  Planar noisy = Tone(kLook);
  const std::vector<float> noise = testsig::WhiteNoise(kLen, 3e5, 7);
  for (int j = 1; j < kLen; ++j) noisy[4][j] = noise[j];

  testing_support::LogCapture log;
  std::vector<int16_t> first;
  {
    Instance inst;
    ASSERT_NE(nullptr, inst.get());
    first = Feed(inst.get(), marked, {kFrame});
  }
  EXPECT_NEAR(0.0, Db(Rms(ToFloat(first), kLen / 2, kLen) / kRms), 3.0);
  EXPECT_TRUE(log.Has("Detect Err Mic 4", 4)) << log.Dump();
  EXPECT_EQ(1, Count(log, "Detect Err")) << log.Dump();

  Instance later;
  EXPECT_EQ(first, Feed(later.get(), noisy, {kFrame}));
  EXPECT_EQ(1, Count(log, "Detect Err")) << "no microphone failed this time\n" << log.Dump();
}

// Every microphone marked failed: each is logged, but the beam keeps them
// all rather than fall silent, and the store's list is left whole.
TEST(Stage3Beam, AllMicrophonesMarkedFailedKeepTheBeam) {
  Store store(BeamOnly());
  testing_support::LogCapture log;
  {
    Instance inst;
    ASSERT_NE(nullptr, inst.get());
    EXPECT_NEAR(0.0, Gain(inst.get(), Tone(kLook, {0, 1, 2, 3, 4, 5})), 3.0);
  }
  for (int m = 0; m < kMics; ++m) EXPECT_TRUE(log.Has("Detect Err Mic " + std::to_string(m))) << log.Dump();
  EXPECT_TRUE(log.Has("Every beam microphone is marked failed; the beam keeps all 6")) << log.Dump();

  Planar noisy = Tone(kLook);
  const std::vector<float> noise = testsig::WhiteNoise(kLen, 3e5, 7);
  for (int j = 1; j < kLen; ++j) noisy[4][j] = noise[j];
  Instance later, reference;
  EXPECT_NE(Feed(reference.get(), Tone(kLook), {kFrame}), Feed(later.get(), noisy, {kFrame}))
      << "microphone 4 is still in the beam";
}

// Only the first non-empty block is checked, and a reset does not repeat it:
// later zeros at the start of a block are audio, not marks.
TEST(Stage3Beam, OnlyTheFirstBlockCarriesMarks) {
  Store store(BeamOnly());
  testing_support::LogCapture log;
  Instance inst;
  ASSERT_NE(nullptr, inst.get());
  char* pcm = nullptr;
  int bytes = 0;
  ASSERT_EQ(0, w6ad3_putdata2(inst.get(), nullptr, 0, &pcm, &bytes));
  const Planar good = Tone(kLook);
  Feed(inst.get(), good, {kFrame});
  ASSERT_EQ(0, w6ad3_reset(inst.get()));
  Feed(inst.get(), Tone(kLook, {0, 2, 4}), {kFrame});
  EXPECT_FALSE(log.Contains("Detect Err")) << log.Dump();
}

}  // namespace
