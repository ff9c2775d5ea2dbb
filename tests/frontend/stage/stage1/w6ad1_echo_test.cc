// Stage 1 against its own loudspeakers: music on both references through a
// ~100-ms room into all six microphones, a near-end talker joining later.
// The echo must fall at least 20 dB while the talker keeps his level, and
// the call's result must report the playback.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/frontend/stage/stage1/capture_scene.h"
#include "tests/frontend/stage/stage1/stage1_session.h"
#include "tests/platform/signals.h"

namespace {

using namespace testing_support;
using testsig::Db;
using testsig::Rms;

constexpr int kBlock = 480;  // 10 ms at 48 kHz
constexpr int kMeasure = 16000;

class Stage1Echo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SceneDesc desc;
    desc.quiet_s = 1.25;
    desc.play_s = 7.0;
    desc.talk_from_s = 5.0;
    scene_ = new Scene(MakeScene(desc));
    capture_ = new std::vector<uint8_t>(Capture(*scene_, Packing::kPacked24, 8));
  }
  static void TearDownTestSuite() {
    delete scene_;
    delete capture_;
  }
  // Output index of scene sample i: the measurement's second is swallowed
  // and the converter lags.
  static int OutAt(int i) { return i - kMeasure + kStageDelay; }
  // Scene sample at playback second s.
  static int PlayAt(double s) { return scene_->quiet + static_cast<int>(s * kSceneRate); }

  static Scene* scene_;
  static std::vector<uint8_t>* capture_;
};
Scene* Stage1Echo::scene_ = nullptr;
std::vector<uint8_t>* Stage1Echo::capture_ = nullptr;

TEST_F(Stage1Echo, EchoFallsByAtLeast20dBAndTheTalkerKeepsHisLevel) {
  // The fixture stays below the kit's 16-bit full scale: clipping would ruin
  // any linear canceller.
  for (int m = 0; m < kSceneMics; ++m) {
    ASSERT_EQ(testsig::CountAbove(scene_->mic[m], 0, scene_->length, 32000.0 * 64), 0) << "microphone " << m;
  }
  Stage1Config config;
  config.audio_bytes = 3;
  Stage1Session s(config);
  ASSERT_NE(s.handle, nullptr);
  const Stage1Run run = s.Feed(*capture_, 3 * 8, kBlock);

  const int echoFrom = PlayAt(3.0), echoTo = PlayAt(5.0);
  const int talkFrom = PlayAt(5.5), talkTo = scene_->length - 400;
  for (int m = 0; m < kSceneMics; ++m) {
    SCOPED_TRACE(::testing::Message() << "microphone " << m);
    const std::vector<float> out = run.Channel(m);
    ASSERT_GE(static_cast<int>(out.size()), OutAt(talkTo));
    const double echoIn = Rms(scene_->echo[m], echoFrom, echoTo);
    const double echoOut = Rms(out, OutAt(echoFrom), OutAt(echoTo));
    EXPECT_GE(Db(echoIn / echoOut), 20.0) << "echo in " << echoIn << ", out " << echoOut;
    const double kept = Db(Rms(out, OutAt(talkFrom), OutAt(talkTo)) / Rms(scene_->near[m], talkFrom, talkTo));
    EXPECT_NEAR(kept, 0.0, 3.0);
  }

  // The echo condition: never before the music reaches the canceller; during
  // the music in every call that completes a kit frame, i.e. 5 calls in 8 of
  // 160 samples (256-sample frames), and in no other.
  const int playCall = PlayAt(0.0) * 3 / kBlock;
  for (int c = 0; c < playCall; ++c) ASSERT_EQ(run.results[c], 0) << "call " << c;
  int echoCalls = 0, calls = 0;
  for (int c = playCall + 100; c < static_cast<int>(run.results.size()); ++c, ++calls) {
    ASSERT_TRUE(run.results[c] == 0 || run.results[c] == 1);
    echoCalls += run.results[c];
  }
  EXPECT_NEAR(static_cast<double>(echoCalls) / calls, 5.0 / 8.0, 0.01);
}

TEST_F(Stage1Echo, WithoutEchoCancellationTheCheckedMicrophonesPassAtOnce) {
  Stage1Config config;
  config.audio_bytes = 3;
  config.aec = 0;
  Stage1Session s(config);
  ASSERT_NE(s.handle, nullptr);
  const Stage1Run run = s.Feed(*capture_, 3 * 8, kBlock);
  for (size_t c = 0; c < run.results.size(); ++c) {
    ASSERT_EQ(run.results[c], 0) << "call " << c;
    // Every call after the measurement delivers its 10 ms at once.
    ASSERT_EQ(run.samples[c], c < 100 ? 0 : 160) << "call " << c;
  }
  // The echo is all there.
  const std::vector<float> out = run.Channel(0);
  const double echoIn = Rms(scene_->echo[0], PlayAt(3.0), PlayAt(5.0));
  EXPECT_NEAR(Db(Rms(out, OutAt(PlayAt(3.0)), OutAt(PlayAt(5.0))) / echoIn), 0.0, 0.5);
}

}  // namespace
