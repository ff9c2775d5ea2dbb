// The six components of the wake pipeline on their own: the
// chunking of ZVt, the dirty-direction memory with an injected clock, the
// degree conversions, the voice-activity offsets and restart, the noise
// suppressor's whole frames and the beamformer's blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/array.h"
#include "engine/vbv/vbv_mem.h"
#include "engine/vbv/vbv_parts.h"
#include "engine/vt/vt_mem.h"
#include "ext/wren.h"
#include "include/kestrel.h"
#include "fixtures/nnet_builder.h"
#include "fixtures/wake_fixture.h"

using namespace __kestrel4__;
using kestrel_fixtures::ToneWord;

namespace {

// A clock the test sets by hand.
struct FakeClock {
  int64_t now = 100000;
  static int64_t Read(void* user) { return static_cast<FakeClock*>(user)->now; }
};

struct List {
  explicit List(int n) : p(z_getdefaultmicinfo(n)) {}
  ~List() { z_free_micinfo(p); }
  z_mic_info* p;
};

// ---------------------------------------------------------------- ZVt

class ZVtTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    model_ = new std::string(kestrel_fixtures::TempPath("vbv_parts_tones.nnet"));
    table_ = new std::string(kestrel_fixtures::TempPath("vbv_parts_tones.phones"));
    ASSERT_TRUE(ToneWord::WriteModel(*model_));
    ASSERT_TRUE(ToneWord::WritePhoneTable(*table_));
  }
  static void TearDownTestSuite() {
    std::remove(model_->c_str());
    std::remove((*model_ + ".prior").c_str());
    std::remove(table_->c_str());
    delete model_;
    delete table_;
  }
  void SetUp() override { ASSERT_EQ(w6_vt_sysinit(model_->c_str(), table_->c_str()), 0); }
  void TearDown() override { w6_vt_sysexit(); }

  static std::string* model_;
  static std::string* table_;
};

std::string* ZVtTest::model_ = nullptr;
std::string* ZVtTest::table_ = nullptr;

TEST_F(ZVtTest, FeedsTheEngineWholeChunksAndKeepsTheRest) {
  List list(2);
  ZVt vt(list.p);
  ASSERT_NE(vt.hVt, 0);
  // The engine's own channel-0 ring shows how many samples it consumed.
  ZVtMem* engine = reinterpret_cast<ZVtMem*>(static_cast<intptr_t>(vt.hVt));
  std::vector<float> a(1000, 1.0f), b(1000, 2.0f);
  const float* ch[2] = {a.data(), a.data()};
  EXPECT_EQ(vt.Process(ch, 1000, 0), 0);
  EXPECT_EQ(engine->pAudBuff->pos, 0) << "1000 samples: nothing for the engine yet";
  EXPECT_EQ(vt.GetLeftPos(), 1000);
  ch[0] = ch[1] = b.data();
  vt.Process(ch, 1000, 0);
  EXPECT_EQ(engine->pAudBuff->pos, 1920) << "2000 samples: one chunk of 1920";
  EXPECT_EQ(vt.GetLeftPos(), 80);
  // The chunk holds the first 1000 samples, then 920 of the second block.
  std::vector<float> got(1920);
  engine->pAudBuff->GetBuff(got.data(), 1920, 0);
  EXPECT_EQ(got[999], 1.0f);
  EXPECT_EQ(got[1000], 2.0f);
  // The 80 samples left over lead the next chunk.
  EXPECT_EQ(vt.nBuffered, 2000);
  std::vector<float> c(1840, 3.0f);
  ch[0] = ch[1] = c.data();
  vt.Process(ch, 1840, 0);
  EXPECT_EQ(engine->pAudBuff->pos, 3840);
  EXPECT_EQ(vt.GetLeftPos(), 0);
  EXPECT_EQ(vt.Process(ch, 0, 0), 0);
}

TEST_F(ZVtTest, LongBlocksGrowTheBuffer) {
  List list(1);
  ZVt vt(list.p);
  ZVtMem* engine = reinterpret_cast<ZVtMem*>(static_cast<intptr_t>(vt.hVt));
  std::vector<float> a(30000, 0.5f);
  const float* ch[1] = {a.data()};
  vt.Process(ch, 30000, 0);
  EXPECT_GE(vt.nCap, 30000);
  EXPECT_EQ(engine->pAudBuff->pos, 1920 * 15);
  EXPECT_EQ(vt.GetLeftPos(), 30000 - 1920 * 15);
}

TEST_F(ZVtTest, DetWordInfoWithoutAWordIsNull) {
  List list(1);
  ZVt vt(list.p);
  const WordInfo* w = reinterpret_cast<const WordInfo*>(1);
  const WordDetInfo* info = reinterpret_cast<const WordDetInfo*>(1);
  EXPECT_EQ(vt.GetDetWordInfo(&w, &info), 1);
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(info, nullptr);
  WordInfo word = ToneWord::Word();
  EXPECT_EQ(vt.SetWords(&word, 1), 0);
  const WordInfo* words = nullptr;
  int count = 0;
  EXPECT_EQ(vt.GetWords(&words, &count), 0);
  EXPECT_EQ(count, 1);
  ASSERT_NE(words, nullptr);
  EXPECT_STREQ(words[0].WordContent, "tones");
}

// ---------------------------------------------------------------- ZDirty

TEST(ZDirtyTest, SectorsOfFiveDegrees) {
  EXPECT_EQ(ZDirty::getIndexByDegree(0), 0);
  EXPECT_EQ(ZDirty::getIndexByDegree(4), 0);
  EXPECT_EQ(ZDirty::getIndexByDegree(5), 1);
  EXPECT_EQ(ZDirty::getIndexByDegree(357), 71);
  EXPECT_EQ(ZDirty::getIndexByDegree(359), 71);
  EXPECT_EQ(ZDirty::getIndexByDegree(360), 0);
}

TEST(ZDirtyTest, TenHitsInAMinuteMakeADirtyDirection) {
  FakeClock clock;
  ZDirty d(true, 10, 60, 10, 20);
  d.SetClock(FakeClock::Read, &clock);
  const int c = 20;  // 100 degrees
  // The first hit after a quiet minute frees the sector for the hold (20 s),
  // so the hits are spread over 45 s.
  for (int k = 0; k < 10; ++k) {
    d.dirty2(c);
    clock.now += 5;
  }
  EXPECT_EQ(d.stSector[c].hits, 10u);
  EXPECT_EQ(d.stSector[c + 4].hits, 10u);
  EXPECT_EQ(d.stSector[c + 5].hits, 0u);
  // 50 s after the first hit: rejected, and the neighbourhood is checked.
  EXPECT_FALSE(d.check(c));
  EXPECT_EQ(d.stSector[c - 4].lastCheck, clock.now);
  // A second check within 10 s accepts it and frees the 9 sectors for 20 s.
  clock.now += 9;
  EXPECT_TRUE(d.check(c + 2));
  for (int k = c - 2; k <= c + 6; ++k) {
    EXPECT_EQ(d.stSector[k].hits, 0u) << k;
    EXPECT_EQ(d.stSector[k].freeUntil, clock.now + 20) << k;
  }
  // Freed: checks pass until the hold ends, even with new hits.
  for (int k = 0; k < 10; ++k) d.dirty(c + 2);
  clock.now += 19;
  EXPECT_TRUE(d.check(c + 2));
}

TEST(ZDirtyTest, OldHitsAndOtherDirectionsDoNotCount) {
  FakeClock clock;
  ZDirty d(true, 10, 60, 10, 20);
  d.SetClock(FakeClock::Read, &clock);
  for (int k = 0; k < 10; ++k) {
    d.dirty2(10);
    clock.now += 5;
  }
  // Another direction (more than 4 sectors away) stays clean.
  EXPECT_TRUE(d.check(30));
  // Nine hits only: clean.
  ZDirty e(true, 10, 60, 10, 20);
  e.SetClock(FakeClock::Read, &clock);
  for (int k = 0; k < 9; ++k) {
    e.dirty2(10);
    clock.now += 5;
  }
  EXPECT_TRUE(e.check(10));
  // Hits older than the window: the last hit was more than 60 s ago.
  ZDirty f(true, 10, 60, 10, 20);
  f.SetClock(FakeClock::Read, &clock);
  for (int k = 0; k < 10; ++k) {
    f.dirty2(10);
    clock.now += 5;
  }
  clock.now += 60;
  EXPECT_TRUE(f.check(10));
}

TEST(ZDirtyTest, NeighbourhoodsWrapAroundTheCircle) {
  FakeClock clock;
  ZDirty d(true, 10, 60, 10, 20);
  d.SetClock(FakeClock::Read, &clock);
  d.dirty2(70);
  EXPECT_EQ(d.stSector[66].hits, 1u);
  EXPECT_EQ(d.stSector[71].hits, 1u);
  EXPECT_EQ(d.stSector[2].hits, 1u);
  EXPECT_EQ(d.stSector[3].hits, 0u);
  EXPECT_EQ(d.stSector[65].hits, 0u);
  EXPECT_FALSE(d.check(72)) << "a sector past 71 is refused";
}

TEST(ZDirtyTest, FreeHoldGrowsUpToFiveHolds) {
  FakeClock clock;
  ZDirty d(true, 10, 60, 10, 20);
  d.SetClock(FakeClock::Read, &clock);
  d.setFree(5);
  EXPECT_EQ(d.stSector[5].freeUntil, clock.now + 20);
  for (int k = 0; k < 10; ++k) d.setFree(5);
  // Extended by one hold while below now + 5 holds.
  EXPECT_EQ(d.stSector[5].freeUntil, clock.now + 100);
}

TEST(ZDirtyTest, DisabledAcceptsEverything) {
  FakeClock clock;
  ZDirty d(false, 10, 60, 10, 20);
  d.SetClock(FakeClock::Read, &clock);
  for (int k = 0; k < 10; ++k) {
    d.dirty2(10);
    clock.now += 5;
  }
  EXPECT_TRUE(d.check(10));
  EXPECT_TRUE(d.check(100));
}

TEST(ZDirtyTest, TheProcessClockByDefault) {
  ZDirty d(true, 10, 60, 10, 20);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  EXPECT_NEAR(static_cast<double>(d.Now()), static_cast<double>(now), 2.0);
  FakeClock clock;
  d.SetClock(FakeClock::Read, &clock);
  EXPECT_EQ(d.Now(), clock.now);
  d.SetClock(nullptr, nullptr);
  EXPECT_NEAR(static_cast<double>(d.Now()), static_cast<double>(now), 2.0);
}

// ---------------------------------------------------------------- degrees

TEST(VbvDegreesTest, DegreeChangeExamples) {
  EXPECT_EQ(ZVbvMem::DegreeChange(0.0f), 181);
  EXPECT_EQ(ZVbvMem::DegreeChange(3.1415937f), 0);
  EXPECT_EQ(ZVbvMem::DegreeChange(2.0f * 3.14159265f), 180);
  EXPECT_EQ(ZVbvMem::DegreeChange(3.1415937f + 3.1415937f / 2), 90);
  EXPECT_EQ(ZVbvMem::DegreeChange(-4.0f * 3.1415937f), 181) << "whole turns fold back";
  // 360 is kept and maps to sector 0.
  const int d = ZVbvMem::DegreeChange(3.1415937f + 2.0f * 3.1415937f);
  EXPECT_EQ(d, 360);
  EXPECT_EQ(ZDirty::getIndexByDegree(d), 0);
}

// ---------------------------------------------------------------- ZBf

TEST(ZBfTest, SlInfoExample) {
  List list(2);
  const float pos[6] = {0.05f, 0, 0, -0.05f, 0, 0};
  ZBf bf(2, pos, nullptr, list.p);
  bf.Steer(3.1415937f, 0.5f, 1);
  EXPECT_STREQ(bf.GetSlInfo(), "0.000000 28.647881");
  bf.Steer(0.0f, 0.0f, 1);
  EXPECT_STREQ(bf.GetSlInfo(), "181.000000 0.000000") << "trunc(-179.9) = -179, plus 360";
  bf.Steer(3.1415937f * 1.5f, -0.25f, 0);
  EXPECT_STREQ(bf.GetSlInfo(), "90.000000 -14.323940");
  bf.Reset();
  EXPECT_EQ(bf.fAzimuth, 0.0f);
  EXPECT_EQ(bf.fElevation, 0.0f);
}

TEST(ZBfTest, BeamsWholeFramesAndGrowsItsOutput) {
  List list(2);
  const float pos[6] = {0.05f, 0, 0, -0.05f, 0, 0};
  ZBf bf(2, pos, nullptr, list.p);
  const int n = 160 * 150;  // beyond the first capacity of 16000
  std::vector<float> a(n), b(n);
  for (int i = 0; i < n; ++i) a[i] = b[i] = static_cast<float>(1000.0 * std::sin(2 * M_PI * 300.0 * i / 16000));
  float* ch[2] = {a.data(), b.data()};
  float* out = nullptr;
  int count = 0;
  EXPECT_EQ(bf.Process(ch, n, out, count), 0);
  EXPECT_EQ(count, n);
  EXPECT_GE(bf.nOutCap, n);
  // A broadside-ish low tone passes at about unit gain once the filters are full.
  double e = 0;
  for (int i = n / 2; i < n; ++i) e += static_cast<double>(out[i]) * out[i];
  EXPECT_NEAR(std::sqrt(e / (n / 2)), 1000.0 / std::sqrt(2.0), 100.0);
}

// ---------------------------------------------------------------- ZNs

TEST(ZNsTest, WholeFramesOfTheListedChannelsOnly) {
  z_mic_info* list = z_getdefaultmicinfo(1);
  list->ids[0] = 1;  // only channel 1 of 2
  {
    ZNs ns(2, list, 2);
    std::vector<float> a(1000, 5000.0f), b(1000);
    for (int i = 0; i < 1000; ++i) b[i] = static_cast<float>(20000.0 * std::sin(0.3 * i));
    const float* ch[2] = {a.data(), b.data()};
    float** out = nullptr;
    int rows = 0;
    ns.Process(ch, 1000, out, rows);
    EXPECT_EQ(rows, 1000);
    double e = 0;
    for (int i = 0; i < 960; ++i) e += std::fabs(out[1][i]);
    EXPECT_GT(e, 0.0) << "the listed channel is suppressed into its row";
    for (int i = 960; i < 1000; ++i) ASSERT_EQ(out[1][i], 0.0f) << "after the last whole frame, at " << i;
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(out[0][i], 0.0f) << "the unlisted row, at " << i;
    // A longer block grows the rows to twice its length.
    std::vector<float> c(2000, 0.0f);
    const float* ch2[2] = {c.data(), c.data()};
    ns.Process(ch2, 2000, out, rows);
    EXPECT_EQ(ns.nCap, 4000);
    EXPECT_EQ(rows, 2000);
  }
  z_free_micinfo(list);
}

// ---------------------------------------------------------------- ZVad

std::vector<float> Burst(double quiet, double loud, double after, unsigned seed) {
  kestrel_fixtures::Scene s(seed);
  s.Noise(quiet, 300.0f);
  const int n = static_cast<int>(loud * 16000);
  for (int i = 0; i < n; ++i)
    s.samples.push_back(static_cast<float>(60000.0 * std::sin(2 * M_PI * 440.0 * i / 16000) *
                                           (0.6 + 0.4 * std::sin(2 * M_PI * 4.0 * i / 16000))));
  s.Noise(after, 300.0f);
  return s.samples;
}

TEST(ZVadTest, AnEndedUtteranceIsPlacedAndTheDetectorRestarts) {
  ZVad vad;
  // 1 s of noise, 1 s of a loud tone, then 1.5 s of noise (the end needs
  // 45 frames of silence).
  std::vector<float> x = Burst(1.0, 1.0, 1.5, 3);
  const int block = 1920;
  int fed = 0, ended = -1;
  for (; fed + block <= static_cast<int>(x.size()); fed += block) {
    if (vad.Process(x.data() + fed, block, false) == 1) {
      ended = fed + block;
      fed += block;
      break;
    }
  }
  ASSERT_GT(ended, 0) << "no utterance ended";
  int startBack = 0, endBack = 0;
  vad.GetVadFrmPos(startBack, endBack);
  // The tone lies from 16000 to 32000; the detector keeps 100 ms before the
  // first speech frames.
  const int start = ended - startBack, end = ended - endBack;
  EXPECT_NEAR(start, 16000 - 1600, 1000);
  EXPECT_NEAR(end, 32000, 1000);
  EXPECT_EQ(endBack % 160, vad.nPending % 160);
  EXPECT_EQ(vad.bEnded, 1);
  EXPECT_EQ(vad.bFree, 0);
  EXPECT_GT(vad.getenergy_Threshold(), 0.0f);
  // The next call restarts the detector before feeding: the frames pending
  // after the end and the new block are counted from 0.
  const int pending = vad.nPending / 160;
  EXPECT_EQ(vad.Process(x.data() + fed, block, false), 0);
  EXPECT_EQ(vad.bEnded, 0);
  EXPECT_EQ(vad.bStarted, 0);
  EXPECT_EQ(vad.nFrmCount, pending + block / 160);
  EXPECT_EQ(VD_GetVoiceStartFrame(vad.hVad), -1);
}

TEST(ZVadTest, TheFreeMarkComesWithSpeech) {
  ZVad vad;
  std::vector<float> x = Burst(1.0, 1.0, 1.5, 4);
  const int block = 1600;
  bool ended = false;
  for (int fed = 0; fed + block <= static_cast<int>(x.size()) && !ended; fed += block)
    ended = vad.Process(x.data() + fed, block, true) == 1;
  ASSERT_TRUE(ended);
  EXPECT_EQ(vad.bFree, 1);
}

TEST(ZVadTest, PendingSamplesGrowKeepingTheirOrder) {
  ZVad vad;
  std::vector<float> a(50000, 1.0f), b(50000, 2.0f);
  vad.AddInData(a.data(), 50000);
  vad.AddInData(b.data(), 50000);
  EXPECT_EQ(vad.nPending, 100000);
  EXPECT_EQ(vad.nPendCap, 200000);
  EXPECT_EQ(vad.pPending[49999], 1.0f);
  EXPECT_EQ(vad.pPending[50000], 2.0f);
}

}  // namespace
