// Voice activity on the beam: starts, ends, frames kept after an end, the
// forced start of a wake word and the end-parameter switch.
#include <vector>

#include <gtest/gtest.h>

#include "frontend/stage/stage2/w6mem_vad2.h"
#include "tests/platform/signals.h"
#include "tests/support/log_capture.h"

namespace {

// 1 s of quiet noise, 1.5 s of speech-like talk 20 dB above it, 1.5 s quiet.
std::vector<float> talk_scene() {
  std::vector<float> x = testsig::WhiteNoise(64000, 30.0, 7);
  const std::vector<float> s = testsig::SpeechLike(24000, 300.0, 11);
  for (int i = 0; i < 24000; ++i) x[16000 + i] += s[i];
  return x;
}

TEST(VoiceActivityStage, ReportsStartAndEndAndHandsOutTheSpeech) {
  const std::vector<float> x = talk_scene();
  w6mem_vad2 vad;
  int started = -1, ended = -1, speech = 0;
  for (int b = 0; b < 400; ++b) {
    float* out = nullptr;
    int count = 0;
    const int r = vad.process(x.data() + 160 * b, 160, 0, 0, false, &out, &count);
    if ((r & kVadStarted) && started < 0) started = b;
    if ((r & kVadEnded) && ended < 0) ended = b;
    speech += count;
  }
  ASSERT_GE(started, 100);
  EXPECT_LE(started, 115);
  ASSERT_GT(ended, 250);
  EXPECT_LE(ended, 310);
  // Everything from the start (100 ms before the first speech frames) to the
  // last speech frame (150 frames of talk), give or take the detector's
  // judgement at the edges.
  EXPECT_GT(speech, 160 * 140);
  EXPECT_LT(speech, 160 * 185);
}

TEST(VoiceActivityStage, FramesAfterAnEndStayForTheNextCall) {
  const std::vector<float> x = talk_scene();
  // First pass, one frame per call: the frame whose call reports the end.
  int endFrame = -1;
  {
    w6mem_vad2 vad;
    for (int b = 0; b < 400 && endFrame < 0; ++b) {
      float* out;
      int count;
      if (vad.process(x.data() + 160 * b, 160, 0, 0, false, &out, &count) & kVadEnded) endFrame = b;
    }
  }
  ASSERT_GT(endFrame, 10);
  // Second pass: the same frames, the end falling in frame 2 of a 5-frame call.
  w6mem_vad2 vad;
  float* out;
  int count;
  vad.process(x.data(), 160 * (endFrame - 2), 0, 0, false, &out, &count);
  const float* block = x.data() + 160 * (endFrame - 2);
  const int r = vad.process(block, 800, 0, 0, false, &out, &count);
  EXPECT_EQ(kVadEnded, r & kVadEnded);
  ASSERT_EQ(320, vad.nInput);
  for (int j = 0; j < 320; ++j) ASSERT_EQ(block[480 + j], vad.input[j]) << j;
  EXPECT_FALSE(vad.bInSpeech);
}

TEST(VoiceActivityStage, APartialFrameIsDroppedAndForcingStartsAtOnce) {
  const std::vector<float> quiet = testsig::WhiteNoise(250, 30.0, 3);
  w6mem_vad2 vad;
  testing_support::LogCapture log;
  float* out = nullptr;
  int count = 0;
  EXPECT_EQ(kVadStarted, vad.process(quiet.data(), 250, 0, 0, true, &out, &count));
  EXPECT_EQ(160, count) << "one frame fed, forced into speech";
  EXPECT_EQ(0, vad.nInput) << "the 90 samples short of a frame are dropped";
  for (int j = 0; j < 160; ++j) ASSERT_EQ(quiet[j], out[j]);
  EXPECT_TRUE(log.Has("---------------------set vad end 20000 ms", 4)) << log.Dump();
}

TEST(VoiceActivityStage, DefaultEndIsRestoredWithoutALogLine) {
  w6mem_vad2 vad;
  testing_support::LogCapture log;
  vad.setvadendparam(-1);
  vad.setvadendparam(0);
  EXPECT_TRUE(log.Lines().empty()) << log.Dump();
  vad.setvadendparam(30);
  EXPECT_TRUE(log.Has("---------------------set vad end 300 ms")) << log.Dump();
  EXPECT_EQ(0, vad.reset());
  EXPECT_FALSE(vad.bInSpeech);
}

}  // namespace
