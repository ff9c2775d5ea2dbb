// Stage 3's gain control: quiet speech comes out louder, speech near the
// front end's full scale comes out whole (it saturates on its way into the
// gain control instead of wrapping to the other sign), and a new stream
// enters the gain control at a quarter of the front end's scale.
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "include/plover.h"
#include "tests/frontend/stage/stage3/stage3_scene.h"

namespace {

using namespace stage3_scene;
using testsig::Db;
using testsig::Rms;
using testsig::kRate;

// The middle microphone alone (no beam), so that what enters the gain
// control is known sample for sample.
Settings GainOnly() {
  Settings s;
  s.bf = 0;
  return s;
}

// Six channels; the middle one (interleaved channel 3) carries `voice`.
Planar OnMiddle(const std::vector<float>& voice) {
  Planar ch(kMics, std::vector<float>(voice.size(), 0.0f));
  ch[3] = voice;
  Mark(ch);
  return ch;
}

// A speech-like voice whose peak is `peak` on the front end's float scale.
std::vector<float> Voice(int n, double peak, uint64_t seed) {
  std::vector<float> x = testsig::SpeechLike(n, 1.0, seed);
  double top = 0.0;
  for (float v : x) top = std::max(top, static_cast<double>(std::fabs(v)));
  testsig::Scale(x, peak / top);
  return x;
}

// Correlation coefficient of y[i] with x[i - lag] over i in [from, to).
double Correlation(const std::vector<float>& y, const std::vector<float>& x, int lag, int from, int to) {
  double ab = 0.0, aa = 0.0, bb = 0.0;
  for (int i = from; i < to; ++i) {
    ab += static_cast<double>(y[i]) * x[i - lag];
    aa += static_cast<double>(y[i]) * y[i];
    bb += static_cast<double>(x[i - lag]) * x[i - lag];
  }
  return ab / std::sqrt(aa * bb);
}

// Speech peaking at -40 dBFS of the 16-bit scale as it reaches the gain
// control (a quarter of its front-end value): after 3 s of adaptation it
// comes out at least 15 dB above that level.
TEST(Stage3Gain, QuietSpeechComesOutLouder) {
  Store store(GainOnly());
  Instance inst;
  ASSERT_NE(nullptr, inst.get());
  const int n = 6 * kRate;
  const double entering = 32767.0 * std::pow(10.0, -40.0 / 20.0);
  const std::vector<float> voice = Voice(n, 4.0 * entering, 31);
  const std::vector<float> out = ToFloat(Feed(inst.get(), OnMiddle(voice), {kFrame}));
  ASSERT_EQ(static_cast<size_t>(n), out.size());
  const double gain = Db(Rms(out, 3 * kRate, n) / (Rms(voice, 3 * kRate, n) / 4.0));
  EXPECT_GE(gain, 15.0);
}

// Right after creation the gain control has learnt nothing: for its first
// quarter second speech passes at the level it enters with, a quarter of
// its front-end value (-12 dB).
TEST(Stage3Gain, NewStreamEntersAtAQuarterOfTheFrontEndScale) {
  Store store(GainOnly());
  Instance inst;
  ASSERT_NE(nullptr, inst.get());
  const int n = kRate / 4;
  const std::vector<float> voice = Voice(n, 40000.0, 32);
  const std::vector<float> out = ToFloat(Feed(inst.get(), OnMiddle(voice), {kFrame}));
  EXPECT_NEAR(Db(0.25), Db(Rms(out, 0, n) / Rms(voice, 0, n)), 1.0);
}

// Speech whose peak is 90 % of the front end's full scale (2^21), more than
// three times beyond 16 bits even at the quarter scale. It saturates on its
// way in, so what comes out is that clipped speech (the gain control delays
// it by up to two frames) held within -1 dBFS by the limiter, never wrapped
// noise of the opposite sign.
TEST(Stage3Gain, SpeechNearFullScaleNeverWraps) {
  Store store(GainOnly());
  Instance inst;
  ASSERT_NE(nullptr, inst.get());
  const int n = 3 * kRate;
  const std::vector<float> voice = Voice(n, 0.9 * 2097152.0, 33);
  const std::vector<float> out = ToFloat(Feed(inst.get(), OnMiddle(voice), {kFrame}));
  ASSERT_EQ(static_cast<size_t>(n), out.size());
  EXPECT_EQ(0, testsig::CountAbove(out, 0, n, 32767.0 * 0.8913 + 1.0));
  std::vector<float> clipped(n);
  for (int i = 0; i < n; ++i) clipped[i] = std::clamp(voice[i] * 0.25f, -32768.0f, 32767.0f);
  double best = -1.0;
  for (int lag = 0; lag <= 2 * kFrame; ++lag) best = std::max(best, Correlation(out, clipped, lag, 2 * kFrame, n));
  EXPECT_GE(best, 0.9) << "the output follows the clipped speech";
}

}  // namespace
