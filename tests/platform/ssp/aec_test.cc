// Echo canceller: echo reduction on simulated rooms (music-like playback in
// a living room included), a near-end talker during playback, the
// echo-condition result and argument handling.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <vector>

#include "ext/w6ssp.h"
#include "tests/platform/signals.h"

namespace {

using namespace testsig;

constexpr int kFrame = 256;

struct Capture {
  std::vector<std::vector<float>> echo, near, mic, out;
};

// Runs the canceller over planar microphone signals and one reference,
// frame by frame as the stage-1 driver does; returns the per-frame results.
std::vector<int> Cancel(int64_t aec, const std::vector<float>& ref, Capture& c) {
  const int mics = static_cast<int>(c.mic.size());
  const int n = static_cast<int>(ref.size());
  std::vector<float> in(kFrame * mics), out(kFrame * mics);
  std::vector<int> results;
  c.out.assign(mics, std::vector<float>(n, 0.f));
  for (int s = 0; s + kFrame <= n; s += kFrame) {
    EXPECT_EQ(w6ssp_aec_buffer_farend(aec, &ref[s], kFrame), 0);
    for (int m = 0; m < mics; ++m) std::copy(&c.mic[m][s], &c.mic[m][s] + kFrame, &in[kFrame * m]);
    results.push_back(w6ssp_aec_process(aec, in.data(), kFrame * mics, out.data(), 0));
    for (int m = 0; m < mics; ++m) {
      std::copy(&out[kFrame * m], &out[kFrame * m] + kFrame, &c.out[m][s]);
    }
  }
  return results;
}

struct EchoCase {
  const char* name;
  bool speech;        // speech-like reference instead of white noise
  double ref_rms;     // 16-bit scale
};
void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }

class EchoTest : public ::testing::TestWithParam<EchoCase> {};

// Playback through a ~100-ms room (direct path 3 ms after the loudspeaker) into
// two microphones with a little sensor noise; from 5 s on a near-end talker
// speaks over the playback.
TEST_P(EchoTest, ReducesEchoBy20dBAndKeepsTheNearEndTalker) {
  const EchoCase& ec = GetParam();
  const int n = 7 * kRate;
  const int talk = 5 * kRate;
  const std::vector<float> ref =
      ec.speech ? SpeechLike(n, ec.ref_rms, 7) : WhiteNoise(n, ec.ref_rms, 7);
  const std::vector<float> talker = SpeechLike(n, 1500.0, 99);
  Capture c;
  for (int m = 0; m < 2; ++m) {
    c.echo.push_back(Convolve(ref, RoomResponse(1600, 48 + 5 * m, 11 + m)));
    // Clipping alone would ruin any linear canceller: the fixture stays below
    // full scale.
    ASSERT_EQ(CountAbove(c.echo[m], 0, n, 32000.0), 0) << "microphone " << m;
    std::vector<float> noise = WhiteNoise(n, 5.0, 100 + m);
    c.near.emplace_back(n, 0.f);
    c.mic.emplace_back(n, 0.f);
    for (int i = 0; i < n; ++i) {
      if (i >= talk) c.near[m][i] = talker[i] * (m ? 0.9f : 1.f);
      c.mic[m][i] = c.echo[m][i] + c.near[m][i] + noise[i];
    }
  }

  int64_t aec = w6ssp_aec_create(0);
  ASSERT_NE(aec, 0);
  const int cpus[] = {2, 3};
  EXPECT_EQ(w6ssp_aec_set_thread_affinities(aec, cpus, 2), 0);
  ASSERT_EQ(w6ssp_aec_init(aec, 16000, 2, 1), 0);
  const std::vector<int> results = Cancel(aec, ref, c);
  w6ssp_aec_free(aec);

  for (int m = 0; m < 2; ++m) {
    SCOPED_TRACE(::testing::Message() << ec.name << ", microphone " << m);
    const double erle = Db(Rms(c.echo[m], 3 * kRate, 5 * kRate) / Rms(c.out[m], 3 * kRate, 5 * kRate));
    EXPECT_GE(erle, 20.0);
    // The talker is 12 to 20 dB below the echo; the output over his speech
    // must carry him at his own level (within 3 dB).
    const int from = talk + kRate / 2;
    const double kept = Db(Rms(c.out[m], from, n) / Rms(c.near[m], from, n));
    EXPECT_NEAR(kept, 0.0, 3.0);
  }
  // Frames whose reference carries playback report the echo condition (0);
  // the speech-like reference has pauses, which report 1.
  int playing = 0;
  for (int r : results) {
    ASSERT_TRUE(r == 0 || r == 1);
    playing += r == 0;
  }
  if (ec.speech) {
    EXPECT_GT(playing, 0);
    EXPECT_LT(playing, static_cast<int>(results.size()));
  } else {
    EXPECT_EQ(playing, static_cast<int>(results.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    References, EchoTest,
    ::testing::Values(EchoCase{"white noise", false, 1500.0}, EchoCase{"speech-like", true, 800.0}),
    [](const ::testing::TestParamInfo<EchoCase>& info) {
      return std::string(info.param.speech ? "SpeechLike" : "WhiteNoise");
    });

// Six microphones and two loudspeakers, as on the ring device: every
// microphone converges as a lone one would (a state shared by all
// microphones adapted too slowly beyond four of them).
TEST(EchoCanceller, SixMicrophonesAndTwoReferencesReduceEchoBy20dB) {
  const int n = 6 * kRate;
  const std::vector<float> ref0 = WhiteNoise(n, 600.0, 7), ref1 = WhiteNoise(n, 600.0, 8);
  const std::vector<float> heard0 = Convolve(ref0, RoomResponse(1600, 40, 11));
  const std::vector<float> heard1 = Convolve(ref1, RoomResponse(1600, 48, 12));
  Capture c;
  for (int m = 0; m < 6; ++m) {
    const std::vector<float> noise = WhiteNoise(n, 5.0, 100 + m);
    c.echo.emplace_back(n, 0.f);
    c.mic.emplace_back(n, 0.f);
    for (int i = 0; i < n; ++i) {
      c.echo[m][i] = (0.8f + 0.05f * m) * heard0[i] + (0.7f + 0.05f * m) * heard1[i];
      c.mic[m][i] = c.echo[m][i] + noise[i];
    }
  }
  int64_t aec = w6ssp_aec_create(0);
  ASSERT_EQ(w6ssp_aec_init(aec, 16000, 6, 2), 0);
  std::vector<float> in(kFrame * 6), out(kFrame * 6), frame(kFrame * 2);
  std::vector<std::vector<float>> res(6, std::vector<float>(n, 0.f));
  for (int s = 0; s + kFrame <= n; s += kFrame) {
    std::copy(&ref0[s], &ref0[s] + kFrame, &frame[0]);
    std::copy(&ref1[s], &ref1[s] + kFrame, &frame[kFrame]);
    ASSERT_EQ(w6ssp_aec_buffer_farend(aec, frame.data(), kFrame * 2), 0);
    for (int m = 0; m < 6; ++m) std::copy(&c.mic[m][s], &c.mic[m][s] + kFrame, &in[kFrame * m]);
    ASSERT_EQ(w6ssp_aec_process(aec, in.data(), kFrame * 6, out.data(), 0), 0);
    for (int m = 0; m < 6; ++m) std::copy(&out[kFrame * m], &out[kFrame * m] + kFrame, &res[m][s]);
  }
  w6ssp_aec_free(aec);
  for (int m = 0; m < 6; ++m) {
    SCOPED_TRACE(::testing::Message() << "microphone " << m);
    EXPECT_GE(Db(Rms(c.echo[m], 3 * kRate, 5 * kRate) / Rms(res[m], 3 * kRate, 5 * kRate)), 20.0);
  }
}

// A living room: white or music-like playback through 200-ms rooms into two
// microphones (the echo, at about -9 dBFS RMS, peaks beyond 16-bit full
// scale: the canceller takes it unclipped). Alone, the echo is at least
// 45 dB (white) or 30 dB (music) down over seconds 3 to 5, where a widely
// used canceller reaches 42 to 43 dB (white) and 22 to 36 dB (music) on
// scenes built the same way (bench/livingroom); in a second
// run a talker at the echo's own level speaks from 3 s to 5 s and keeps his
// level within 1 dB (measured by projection, so residual echo does not count
// as his).
TEST(EchoCanceller, LivingRoomPlaybackGoesDownAndADoubleTalkerStays) {
  const int n = 6 * kRate;
  for (bool music : {false, true}) {
    const std::vector<float> ref = music ? MusicLike(n, 3000.0, 61) : WhiteNoise(n, 3000.0, 61);
    Capture alone, talk;
    for (int m = 0; m < 2; ++m) {
      std::vector<float> echo = Convolve(ref, RoomResponse(kRate / 5, 44 + 6 * m, 70 + m));
      const std::vector<float> voice =
          SpeechLike(2 * kRate, Rms(echo, 3 * kRate, 5 * kRate), 63 + m);
      const std::vector<float> hiss = WhiteNoise(n, 3.0, 80 + m);
      alone.echo.push_back(echo);
      alone.mic.emplace_back(n, 0.f);
      talk.near.emplace_back(n, 0.f);
      talk.mic.emplace_back(n, 0.f);
      for (int i = 0; i < n; ++i) {
        if (i >= 3 * kRate && i < 5 * kRate) talk.near[m][i] = voice[i - 3 * kRate];
        alone.mic[m][i] = echo[i] + hiss[i];
        talk.mic[m][i] = echo[i] + hiss[i] + talk.near[m][i];
      }
    }
    if (!music) {
      ASSERT_GT(CountAbove(alone.echo[0], 0, n, 32768.0), 0) << "the echo should exceed 16 bits";
    }
    for (Capture* c : {&alone, &talk}) {
      int64_t aec = w6ssp_aec_create(0);
      ASSERT_EQ(w6ssp_aec_init(aec, 16000, 2, 1), 0);
      Cancel(aec, ref, *c);
      w6ssp_aec_free(aec);
    }
    for (int m = 0; m < 2; ++m) {
      SCOPED_TRACE(::testing::Message() << (music ? "music" : "white") << ", microphone " << m);
      const double erle =
          Db(Rms(alone.mic[m], 3 * kRate, 5 * kRate) / Rms(alone.out[m], 3 * kRate, 5 * kRate));
      const double kept = ProjectedLevelDb(talk.near[m], talk.out[m], 3 * kRate, 5 * kRate);
      std::printf("  %s microphone %d: ERLE %.1f dB, talker %.2f dB\n", music ? "music" : "white", m,
                  erle, kept);
      EXPECT_GE(erle, music ? 30.0 : 45.0);
      EXPECT_NEAR(kept, 0.0, 1.0);
    }
  }
}

TEST(EchoCanceller, WithoutPlaybackTheNearEndPassesAtItsLevel) {
  const int n = 3 * kRate;
  Capture c;
  c.mic.push_back(SpeechLike(n, 2000.0, 5));
  const std::vector<float> silence(n, 0.f);
  int64_t aec = w6ssp_aec_create(0);
  ASSERT_EQ(w6ssp_aec_init(aec, 16000, 1, 1), 0);
  const std::vector<int> results = Cancel(aec, silence, c);
  w6ssp_aec_free(aec);
  for (int r : results) ASSERT_EQ(r, 1);
  EXPECT_NEAR(Db(Rms(c.out[0], kRate, n) / Rms(c.mic[0], kRate, n)), 0.0, 0.5);
}

// The result describes the reference stored for that very frame: playback at
// or above -78 dBFS RMS in any reference channel is the echo condition (0);
// a frame without a stored reference hears none (1).
TEST(EchoCanceller, ResultFollowsTheStoredReference) {
  int64_t aec = w6ssp_aec_create(0);
  ASSERT_EQ(w6ssp_aec_init(aec, 16000, 2, 2), 0);
  std::vector<float> mics(kFrame * 2, 0.f), out(kFrame * 2, 0.f);
  struct Step {
    double rms0, rms1;  // reference levels, or negative for no farend call
    int expected;
  };
  const Step steps[] = {
      {0.0, 0.0, 1},     {3.0, 0.0, 1},    {0.0, 6.0, 0}, {500.0, 500.0, 0},
      {-1.0, -1.0, 1},   // the previous reference is not used twice
      {6.0, 0.0, 0},     {0.0, 0.0, 1},
  };
  int k = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::Message() << "step " << k++);
    if (s.rms0 >= 0.0) {
      std::vector<float> ref = WhiteNoise(kFrame, s.rms0, 40 + k);
      std::vector<float> ref1 = WhiteNoise(kFrame, s.rms1, 80 + k);
      SetRms(ref, s.rms0);
      SetRms(ref1, s.rms1);
      ref.insert(ref.end(), ref1.begin(), ref1.end());
      ASSERT_EQ(w6ssp_aec_buffer_farend(aec, ref.data(), kFrame * 2), 0);
    }
    EXPECT_EQ(w6ssp_aec_process(aec, mics.data(), kFrame * 2, out.data(), 0), s.expected);
  }
  w6ssp_aec_free(aec);
}

TEST(EchoCanceller, RefusesWhatItCannotProcess) {
  std::vector<float> mics = WhiteNoise(kFrame * 2, 100.0, 3), out(kFrame * 2, 7.f);
  EXPECT_EQ(w6ssp_aec_process(0, mics.data(), kFrame * 2, out.data(), 0), -1);

  int64_t aec = w6ssp_aec_create(0);
  // Before init the frame passes through unchanged.
  EXPECT_EQ(w6ssp_aec_process(aec, mics.data(), kFrame * 2, out.data(), 0), -1);
  EXPECT_EQ(out, mics);
  EXPECT_EQ(w6ssp_aec_buffer_farend(aec, mics.data(), kFrame), -1);
  EXPECT_EQ(w6ssp_aec_init(aec, 16000, 0, 1), -1);
  EXPECT_EQ(w6ssp_aec_init(aec, 16000, 2, 0), -1);
  EXPECT_EQ(w6ssp_aec_init(aec, 1000, 2, 1), -1);
  ASSERT_EQ(w6ssp_aec_init(aec, 16000, 2, 1), 0);
  EXPECT_EQ(w6ssp_aec_buffer_farend(aec, mics.data(), kFrame * 2), -1);  // 2 references given, 1 set
  EXPECT_EQ(w6ssp_aec_process(aec, mics.data(), kFrame, out.data(), 0), -1);
  EXPECT_EQ(w6ssp_aec_set_thread_affinities(aec, nullptr, 1), -1);
  EXPECT_EQ(w6ssp_aec_set_thread_affinities(aec, nullptr, 0), 0);

  // A handle of another family is not an echo canceller.
  int64_t ns = w6ssp_ns_create();
  EXPECT_EQ(w6ssp_aec_init(ns, 16000, 2, 1), -1);
  EXPECT_EQ(w6ssp_aec_free(ns), -1);
  EXPECT_EQ(w6ssp_ns_free(ns), 0);

  EXPECT_EQ(w6ssp_aec_free(aec), 0);
  EXPECT_EQ(w6ssp_aec_free(0), 0);
}

}  // namespace
