// The wake pipeline end to end, through w6_vbv_* only: a 6-microphone ring of
// 5 cm radius hears the tone word of the wake-engine fixture as a plane wave
// from a known azimuth, with room noise 20 dB down (ring_scene.h). The
// instance behind the handle is looked at (never changed) to read the beam
// store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/vbv/vbv_mem.h"
#include "engine/vbv/vbv_parts.h"
#include "include/kestrel_vbv.h"
#include "tests/engine/vbv/ring_scene.h"
#include "tests/support/log_capture.h"
#include "fixtures/nnet_builder.h"
#include "fixtures/wake_fixture.h"

using namespace __kestrel4__;
using kestrel_fixtures::Scene;
using kestrel_fixtures::ToneWord;
using vbv_testing::Rms;

namespace {

constexpr int kMics = 6;
constexpr int kBlock = 1920;
// The fixture's model with the lead that a scene 20 dB above its noise needs.
constexpr float kMargin = 5.0f;
// Room noise 20 dB below the tone word's level (its RMS is kToneLevel / sqrt 2).
constexpr double kNoiseRms = ToneWord::kToneLevel / std::sqrt(2.0) / 10.0;

ZVbvMem* Instance(int64_t h) { return reinterpret_cast<ZVbvMem*>(static_cast<intptr_t>(h)); }

// Shortest angular distance in degrees.
double AngleDiff(double a, double b) {
  double d = std::fmod(a - b, 360.0);
  if (d < -180) d += 360;
  if (d > 180) d -= 360;
  return std::fabs(d);
}

struct Call {
  int flags;
  int beamCount;   // beam store samples after the call
  int beamFlag;
};

class VbvSceneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    model_ = new std::string(kestrel_fixtures::TempPath("vbv_scene_tones.nnet"));
    table_ = new std::string(kestrel_fixtures::TempPath("vbv_scene_tones.phones"));
    ASSERT_TRUE(ToneWord::WriteModel(*model_, kMargin));
    ASSERT_TRUE(ToneWord::WritePhoneTable(*table_));
  }
  static void TearDownTestSuite() {
    std::remove(model_->c_str());
    std::remove((*model_ + ".prior").c_str());
    std::remove(table_->c_str());
    delete model_;
    delete table_;
  }
  void SetUp() override { pos_ = vbv_testing::Ring(kMics, 0.05); }
  // The pipeline on the ring (no delays) with one word (the fixture's by
  // default).
  void Create(const WordInfo* word = nullptr) {
    const std::vector<float> d(kMics, 0.0f);
    h_ = w6_vbv_create(kMics, pos_.data(), const_cast<float*>(d.data()), model_->c_str(), table_->c_str());
    ASSERT_NE(h_, 0);
    const WordInfo w = word != nullptr ? *word : ToneWord::Word();
    ASSERT_EQ(w6_vbv_setwords(h_, &w, 1), 0);
  }
  void TearDown() override {
    w6_vbv_free(h_);
    EXPECT_EQ(pVbvSto, nullptr);
  }

  // Feeds the channels block by block; one record per call.
  std::vector<Call> Feed(const std::vector<std::vector<float>>& ch, int block = kBlock) {
    std::vector<Call> calls;
    const int n = static_cast<int>(ch[0].size());
    std::vector<const float*> p(ch.size());
    for (int at = 0; at + block <= n; at += block) {
      for (size_t c = 0; c < ch.size(); ++c) p[c] = ch[c].data() + at;
      const int f = w6_vbv_process(h_, p.data(), block, 0, false);
      ZVbvMem* m = Instance(h_);
      calls.push_back(Call{f, m->pBeam->nLen, m->pBeam->bFlag});
    }
    return calls;
  }

  static std::string* model_;
  static std::string* table_;
  std::vector<float> pos_;
  int64_t h_ = 0;
};

std::string* VbvSceneTest::model_ = nullptr;
std::string* VbvSceneTest::table_ = nullptr;

// The tone word spoken from `azDeg` between quiet stretches (1.5 s each),
// with room noise 20 dB down.
std::vector<std::vector<float>> SpokenFrom(const std::vector<float>& pos, double azDeg, Scene* scene,
                                           double after = 1.5, float speechAfter = 0.0f) {
  Scene& s = *scene;
  s.Quiet(1.5).Tones();
  if (speechAfter > 0.0f) s.Noise(0.6, speechAfter);
  s.Quiet(after);
  return vbv_testing::RenderPlaneWave(s.samples, pos, azDeg, kNoiseRms);
}

int FirstFlagged(const std::vector<Call>& calls) {
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].flags != 0) return static_cast<int>(i);
  return -1;
}

// Index of the first captured line equal to `text`, -1 when none.
int LineAt(const testing_support::LogCapture& log, const std::string& text) {
  const auto lines = log.Lines();
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].text == text) return static_cast<int>(i);
  return -1;
}

class VbvAzimuthTest : public VbvSceneTest, public ::testing::WithParamInterface<double> {};

TEST_P(VbvAzimuthTest, TheToneWordIsHeardFromTheTalkersDirection) {
  const double az = GetParam();
  Create();
  Scene scene;
  const auto ch = SpokenFrom(pos_, az, &scene);
  testing_support::LogCapture log;
  // Fed call by call, to read the detection right after the call that
  // reports it.
  const int n = static_cast<int>(ch[0].size());
  std::vector<const float*> p(kMics);
  int all = 0, firstFlags = 0, fed = 0;
  WordDetInfo info = {};
  std::string word;
  for (int at = 0; at + kBlock <= n; at += kBlock) {
    for (int c = 0; c < kMics; ++c) p[c] = ch[c].data() + at;
    const int f = w6_vbv_process(h_, p.data(), kBlock, 0, false);
    if (f != 0 && all == 0) {
      firstFlags = f;
      fed = at + kBlock;
      const WordInfo* w = nullptr;
      const WordDetInfo* i = nullptr;
      ASSERT_EQ(w6_vbv_getdetwordinfo(h_, &w, &i), 0);
      info = *i;
      word = w->WordContent;
    }
    all |= f;
  }
  // pre, then awake and nocmd (the word has no right-silence check: all in
  // the call that found it, logged in that order).
  EXPECT_EQ(all, W6_VT_PRE | W6_VT_AWAKE | W6_VT_NOCMD) << log.Dump();
  EXPECT_TRUE(firstFlags & W6_VT_PRE);
  EXPECT_EQ(word, "tones");
  const int pre = LineAt(log, "--------------w6mem_vbv_vt_awake_pre");
  const int awake = LineAt(log, "--------------w6mem_vbv_vt_awake");
  const int nocmd = LineAt(log, "--------------w6mem_vbv_vt_awake_nocmd");
  ASSERT_GE(pre, 0);
  EXPECT_GT(awake, pre);
  EXPECT_GT(nocmd, awake);
  EXPECT_TRUE(log.Contains("--------------Second BF: ")) << log.Dump();
  // The localiser's convention: the talker's azimuth + 180 degrees.
  const double reported = info.Direction[0] * 180.0 / vbv_testing::kPi;
  RecordProperty("reported_degrees", std::to_string(reported) + " " +
                                         std::to_string(info.Direction[1] * 180.0 / vbv_testing::kPi));
  EXPECT_LE(AngleDiff(reported, az + 180.0), 10.0) << "reported " << reported;
  // The word's offsets count back from the end of the audio fed. The model
  // for a noisy room saturates on the last tone before it ends, so the score
  // peaks up to 8 frames early.
  EXPECT_NEAR(info.StartOffset, fed - scene.wordStart, 5 * 160);
  EXPECT_NEAR(info.EndOffset, fed - scene.wordEnd, 8 * 160);
  // The utterance ended after the word: its direction went into the dirty
  // memory ("Dirty Set <talker's degrees> ...").
  bool dirtySet = false;
  for (const auto& line : log.Lines()) {
    int d = -1, size = 0;
    if (std::sscanf(line.text.c_str(), "Dirty Set %d Size:%d", &d, &size) == 2) {
      dirtySet = true;
      EXPECT_LE(AngleDiff(d, az), 10.0) << line.text;
    }
  }
  EXPECT_TRUE(dirtySet) << log.Dump();

  // The raw ring: 1600 back to 160 back is 1440 samples per channel, the
  // newest 160 left out.
  std::vector<std::vector<float>> last(kMics, std::vector<float>(1440));
  std::vector<float*> d(kMics);
  for (int c = 0; c < kMics; ++c) d[c] = last[c].data();
  ASSERT_EQ(w6_vbv_getlastaudio(h_, 1600, 160, d.data()), 0);
  const int total = n / kBlock * kBlock;
  for (int c = 0; c < kMics; ++c) {
    for (int i = 0; i < 1440; ++i) ASSERT_EQ(last[c][i], ch[c][total - 1600 + i]) << c << " " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Azimuths, VbvAzimuthTest, ::testing::Values(60.0, 135.0, 250.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                           return "at" + std::to_string(static_cast<int>(info.param)) + "degrees";
                         });

// The beam store: from pre on it holds the word beamformed anew towards the
// direction the localiser found, then every block's beam, until nocmd.
TEST_F(VbvSceneTest, TheBeamStoreHoldsTheReBeamformedWordUntilNocmd) {
  const double az = 135.0;
  WordInfo w = ToneWord::Word();
  w.RightSilCheck = 1;  // nocmd comes after the right-silence window
  Create(&w);
  Scene scene;
  const auto ch = SpokenFrom(pos_, az, &scene);
  const int n = static_cast<int>(ch[0].size());
  std::vector<const float*> p(kMics);
  ZVbvMem* m = Instance(h_);
  int at = 0, f = 0;
  for (; at + kBlock <= n && f == 0; at += kBlock) {
    for (int c = 0; c < kMics; ++c) p[c] = ch[c].data() + at;
    f = w6_vbv_process(h_, p.data(), kBlock, 0, false);
    if (f == 0) {
      EXPECT_EQ(m->pBeam->nLen, 0) << "nothing is kept before pre";
    }
  }
  ASSERT_EQ(f, W6_VT_PRE | W6_VT_AWAKE);
  const int fed = at;
  const int count = m->pBeam->nLen;
  EXPECT_EQ(m->pBeam->bFlag, 1);
  // The store spans the left-silence window up to the newest sample, so the
  // whole word is in it.
  ASSERT_GE(count, fed - scene.wordStart);
  ASSERT_EQ(count % 160, 0);
  const WordInfo* word = nullptr;
  const WordDetInfo* info = nullptr;
  ASSERT_EQ(w6_vbv_getdetwordinfo(h_, &word, &info), 0);
  const float dir[2] = {info->Direction[0], info->Direction[1]};

  // Exactly the raw span beamformed by a fresh beamformer steered there.
  std::vector<std::vector<float>> raw(kMics, std::vector<float>(count));
  std::vector<float*> rows(kMics);
  for (int c = 0; c < kMics; ++c) rows[c] = raw[c].data();
  ASSERT_EQ(w6_vbv_getlastaudio(h_, count, 0, rows.data()), 0);
  z_mic_info* list = z_getdefaultmicinfo(kMics);
  const std::vector<float> zero(kMics, 0.0f);
  ZBf toward(kMics, pos_.data(), zero.data(), list);
  toward.Steer(dir[0], dir[1], 1);
  float* beam = nullptr;
  int beamCount = 0;
  toward.Process(rows.data(), count, beam, beamCount);
  ASSERT_EQ(beamCount, count);
  for (int i = 0; i < count; ++i) ASSERT_EQ(m->pBeam->pData[i], beam[i]) << i;
  // Steered away from the talker, the same scene's word is at least 3 dB
  // quieter.
  ZBf away(kMics, pos_.data(), zero.data(), list);
  away.Steer(dir[0] + static_cast<float>(vbv_testing::kPi), dir[1], 1);
  float* awayBeam = nullptr;
  away.Process(rows.data(), count, awayBeam, beamCount);
  z_free_micinfo(list);
  const int from = count - (fed - scene.wordStart);
  const int to = count - std::max(0, fed - scene.wordEnd);
  const double levelToward = Rms(m->pBeam->pData.get() + from, to - from);
  const double levelAway = Rms(awayBeam + from, to - from);
  const double gainDb = 20 * std::log10(levelToward / levelAway);
  RecordProperty("toward_over_away_db", std::to_string(gainDb));
  EXPECT_GE(gainDb, 3.0) << "toward " << levelToward << ", away " << levelAway;

  // Later blocks append their beam until nocmd empties the store.
  bool nocmd = false;
  int expected = count;
  for (; at + kBlock <= n && !nocmd; at += kBlock) {
    for (int c = 0; c < kMics; ++c) p[c] = ch[c].data() + at;
    f = w6_vbv_process(h_, p.data(), kBlock, 0, false);
    expected += kBlock;
    if (f & W6_VT_NOCMD) {
      nocmd = true;
      EXPECT_EQ(m->pBeam->nLen, 0);
      EXPECT_EQ(m->pBeam->bFlag, 0);
    } else {
      EXPECT_EQ(f, 0);
      EXPECT_EQ(m->pBeam->nLen, expected);
      EXPECT_EQ(m->pBeam->bFlag, 1);
    }
  }
  EXPECT_TRUE(nocmd);
  // Nothing more is kept after it.
  for (; at + kBlock <= n; at += kBlock) {
    for (int c = 0; c < kMics; ++c) p[c] = ch[c].data() + at;
    w6_vbv_process(h_, p.data(), kBlock, 0, false);
    EXPECT_EQ(m->pBeam->nLen, 0);
  }
}

TEST_F(VbvSceneTest, SpeechAfterTheWordIsCmdAndEmptiesTheBeamStore) {
  WordInfo w = ToneWord::Word();
  w.RightSilCheck = 1;
  Create(&w);
  Scene scene;
  const auto ch = SpokenFrom(pos_, 60.0, &scene, 1.5, 3000.0f);
  testing_support::LogCapture log;
  const auto calls = Feed(ch);
  int all = 0;
  for (const Call& c : calls) {
    all |= c.flags;
    if (c.flags & W6_VT_CMD) {
      EXPECT_EQ(c.beamCount, 0);
      EXPECT_EQ(c.beamFlag, 0);
    }
  }
  EXPECT_EQ(all, W6_VT_PRE | W6_VT_AWAKE | W6_VT_CMD);
  EXPECT_TRUE(log.Has("--------------w6mem_vbv_vt_awake_cmd", 4)) << log.Dump();
  EXPECT_EQ(Instance(h_)->pBeam->nLen, 0);
}

TEST_F(VbvSceneTest, ACancelledWordEmptiesTheBeamStore) {
  // A word whose classifier can never confirm it (its score is at most 0,
  // the shield above that) is cancelled at the peak: pre and cancel in one
  // call.
  const std::string cf = kestrel_fixtures::TempPath("vbv_scene_cf.nnet");
  kestrel_fixtures::NnetBuilder net;
  net.Affine(40, 2).Softmax(2);
  ASSERT_TRUE(net.Write(cf));
  WordInfo w = ToneWord::Word();
  w.ClassifyCheck = 1;
  w.ClassifyNnetShield = 1.0f;
  std::snprintf(w.ClassifyNnetPath, sizeof(w.ClassifyNnetPath), "%s", cf.c_str());
  Create(&w);
  std::remove(cf.c_str());
  Scene scene;
  const auto ch = SpokenFrom(pos_, 60.0, &scene);
  testing_support::LogCapture log;
  const auto calls = Feed(ch);
  const int k = FirstFlagged(calls);
  ASSERT_GE(k, 0);
  EXPECT_EQ(calls[k].flags, W6_VT_PRE | W6_VT_CANCEL);
  EXPECT_EQ(calls[k].beamCount, 0);
  EXPECT_EQ(calls[k].beamFlag, 0);
  const int pre = LineAt(log, "--------------w6mem_vbv_vt_awake_pre");
  const int cancel = LineAt(log, "--------------w6mem_vbv_vt_awake_cancel");
  ASSERT_GE(pre, 0);
  EXPECT_GT(cancel, pre);
}

// An utterance that is no wake word (a voiced, syllable-like sound) from
// azimuth `azDeg`, then quiet until the detector has closed it.
std::vector<std::vector<float>> Utterance(const std::vector<float>& pos, double azDeg, unsigned seed) {
  Scene s(seed);
  s.Quiet(0.3);
  const int n = 16000;
  for (int i = 0; i < n; ++i) {
    double v = 0;
    for (int h = 1; h <= 20; ++h) v += std::sin(2 * vbv_testing::kPi * 150.0 * h * i / 16000 + h * h) / h;
    v *= 3000.0 * (0.6 + 0.4 * std::sin(2 * vbv_testing::kPi * 4.0 * i / 16000));
    s.samples.push_back(static_cast<float>(v));
  }
  s.Quiet(0.9);
  return vbv_testing::RenderPlaneWave(s.samples, pos, azDeg, kNoiseRms, {}, seed);
}

struct FakeClock {
  int64_t now = 100000;
  static int64_t Read(void* user) { return static_cast<FakeClock*>(user)->now; }
};

// Localiser azimuth (radians) of a talker at `deg` degrees.
float Reported(double deg) { return static_cast<float>((deg + 180.0) * vbv_testing::kPi / 180.0); }

TEST_F(VbvSceneTest, DirtyDirectionsThroughTheInjectedClock) {
  Create();
  ZVbvMem* m = Instance(h_);
  FakeClock clock;
  m->pDirty->SetClock(FakeClock::Read, &clock);
  const int64_t t0 = clock.now;
  auto speak = [&](double az, int k) {
    testing_support::LogCapture log;
    Feed(Utterance(pos_, az, 100 + k));
    // One utterance ended, from the talker's direction.
    int sets = 0;
    for (const auto& line : log.Lines()) {
      int d = -1, size = 0;
      if (std::sscanf(line.text.c_str(), "Dirty Set %d Size:%d", &d, &size) == 2) {
        ++sets;
        EXPECT_LE(AngleDiff(d, az), 10.0) << line.text;
      }
    }
    EXPECT_EQ(sets, 1) << log.Dump();
  };
  // 10 utterances from 100 degrees within 50 s (the first one's hit frees
  // its sectors for 20 s, so the check comes after that).
  for (int k = 0; k < 10; ++k) {
    clock.now = t0 + 5 * k;
    speak(100.0, k);
  }
  EXPECT_EQ(m->pDirty->stSector[20].hits, 10u);
  // 10 more from 250 degrees leave 100 degrees as it was.
  for (int k = 0; k < 10; ++k) {
    clock.now = t0 + 50 + 5 * k;
    speak(250.0, 10 + k);
  }
  EXPECT_EQ(m->pDirty->stSector[20].hits, 10u);
  // 51 s after the last utterance from 100 degrees: its word is rejected,
  // and so is one from 250 degrees.
  clock.now = t0 + 96;
  testing_support::LogCapture log;
  EXPECT_FALSE(m->CheckDirty(Reported(100.0)));
  EXPECT_TRUE(log.Has("Dirty Check 100", 4)) << log.Dump();
  EXPECT_FALSE(m->CheckDirty(Reported(250.0)));
  // The next check within 10 s accepts the word and frees the 9 sectors
  // around it for 20 s.
  clock.now = t0 + 99;
  EXPECT_TRUE(m->CheckDirty(Reported(100.0)));
  for (int s = 16; s <= 24; ++s) {
    EXPECT_EQ(m->pDirty->stSector[s].hits, 0u) << s;
    EXPECT_EQ(m->pDirty->stSector[s].freeUntil, clock.now + 20) << s;
  }
  EXPECT_LT(m->pDirty->stSector[25].freeUntil, clock.now) << "outside the neighbourhood: not freed";
  // Freed: an utterance from there now and a check 15 s later pass.
  clock.now = t0 + 105;
  speak(100.0, 30);
  clock.now = t0 + 114;
  EXPECT_TRUE(m->CheckDirty(Reported(100.0)));
  // The sectors of the examples.
  EXPECT_EQ(ZDirty::getIndexByDegree(360), 0);
  EXPECT_EQ(ZDirty::getIndexByDegree(357), 71);
}

// An utterance fed with the free mark frees its direction instead, and every
// ended utterance gives the silence shield the detector's threshold.
TEST_F(VbvSceneTest, FreeMarkedUtterancesFreeTheirDirection) {
  Create();
  ZVbvMem* m = Instance(h_);
  FakeClock clock;
  m->pDirty->SetClock(FakeClock::Read, &clock);
  const auto ch = Utterance(pos_, 300.0, 7);
  std::vector<const float*> p(kMics);
  testing_support::LogCapture log;
  const int n = static_cast<int>(ch[0].size());
  for (int at = 0; at + kBlock <= n; at += kBlock) {
    for (int c = 0; c < kMics; ++c) p[c] = ch[c].data() + at;
    w6_vbv_process(h_, p.data(), kBlock, 0, true);
  }
  int d = -1, size = 0;
  float threshold = 0.0f;
  for (const auto& line : log.Lines()) {
    std::sscanf(line.text.c_str(), "Dirty Free %d Size:%d", &d, &size);
    std::sscanf(line.text.c_str(), "----------%f", &threshold);
  }
  ASSERT_GE(d, 0) << log.Dump();
  EXPECT_FALSE(log.Contains("Dirty Set")) << log.Dump();
  EXPECT_LE(AngleDiff(d, 300.0), 10.0);
  EXPECT_NEAR(size, 130, 30) << "the utterance starts about 1.3 s back";
  const int sector = ZDirty::getIndexByDegree(d);
  EXPECT_EQ(m->pDirty->stSector[sector].freeUntil, clock.now + 20);
  EXPECT_EQ(m->pDirty->stSector[(sector + 4) % 72].freeUntil, clock.now + 20);
  // The shield ring holds the threshold logged with the utterance.
  EXPECT_EQ(m->nShieldPos, 1);
  EXPECT_GT(threshold, 0.0f);
  EXPECT_NEAR(m->fShield[0], threshold, threshold * 1e-5f);
}

}  // namespace
