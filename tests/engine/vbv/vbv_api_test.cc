// The w6_vbv_* functions and what they guard against: the store is
// counted and goes with the last instance, w6_vbv_getlastaudio never reads
// outside the ring, and blocks that are not whole frames are held back
// rather than cut. The instance behind a handle is looked at to see what
// reached the components.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/vbv/vbv_mem.h"
#include "engine/vbv/vbv_parts.h"
#include "engine/vt/vt_mem.h"
#include "ext/wren.h"
#include "include/kestrel_vbv.h"
#include "tests/engine/vbv/ring_scene.h"
#include "tests/support/log_capture.h"
#include "fixtures/nnet_builder.h"
#include "fixtures/wake_fixture.h"

using namespace __kestrel4__;
using testing_support::LogCapture;
using kestrel_fixtures::ToneWord;

namespace {

constexpr int kMics = 6;

// The tests read a handle as the address of its ZVbvMem and go through intptr_t so the 64-bit
// handle turns back into a pointer of the platform's width.
ZVbvMem* Instance(int64_t h) { return reinterpret_cast<ZVbvMem*>(static_cast<intptr_t>(h)); }

// Channel c, sample i: a value that names both.
float Mark(int c, long i) { return static_cast<float>(c * 1000000 + i % 1000000); }

// Fixture for the API tests: the model and phone table are written once per suite, and each test
// gets a 6-microphone ring of 5 cm radius with zero delays.
class VbvApiTest : public ::testing::Test {
 protected:
  // An ASSERT failing here ends the suite setup early, so every test then runs without a written
  // model and its create calls fail.
  static void SetUpTestSuite() {
    model_ = new std::string(kestrel_fixtures::TempPath("vbv_api_tones.nnet"));
    table_ = new std::string(kestrel_fixtures::TempPath("vbv_api_tones.phones"));
    ASSERT_TRUE(ToneWord::WriteModel(*model_));
    ASSERT_TRUE(ToneWord::WritePhoneTable(*table_));
  }
  // Besides the model and table, this removes the file named by the model path with ".prior"
  // appended.
  static void TearDownTestSuite() {
    std::remove(model_->c_str());
    std::remove((*model_ + ".prior").c_str());
    std::remove(table_->c_str());
    delete model_;
    delete table_;
  }
  void SetUp() override {
    pos_ = vbv_testing::Ring(kMics, 0.05);
    delays_.assign(kMics, 0.0f);
  }
  // Both global stores must be null again, so each test has to free every handle it created before
  // it ends.
  void TearDown() override {
    // Every test leaves no store behind.
    EXPECT_EQ(pVbvSto, nullptr);
    EXPECT_EQ(g_VtSto, nullptr);
  }
  int64_t Create() { return w6_vbv_create(kMics, pos_.data(), delays_.data(), model_->c_str(), table_->c_str()); }

  // Feeds `n` samples of marked audio (continuing the count `fed`).
  int FeedMarked(int64_t h, int n, long& fed) {
    // Each sample holds Mark(c, fed + i), so a value read back names its channel and its place in
    // the whole stream. For example, channel 2 at stream position 1234 holds 2001234. `fed` moves
    // on before the call, and the call's flags are returned.
    std::vector<std::vector<float>> ch(kMics, std::vector<float>(n));
    std::vector<const float*> p(kMics);
    for (int c = 0; c < kMics; ++c) {
      for (int i = 0; i < n; ++i) ch[c][i] = Mark(c, fed + i);
      p[c] = ch[c].data();
    }
    fed += n;
    return w6_vbv_process(h, p.data(), n, 0, false);
  }

  // Shared by all tests of the suite, and null until SetUpTestSuite has run.
  static std::string* model_;
  static std::string* table_;
  std::vector<float> pos_, delays_;
};

std::string* VbvApiTest::model_ = nullptr;
std::string* VbvApiTest::table_ = nullptr;

// The create arguments go into the shared store: the channel count, the microphone lists and the
// positions. The instance gets its own buffers.
TEST_F(VbvApiTest, CreateBuildsTheStoresAndFreeReleasesThem) {
  EXPECT_EQ(pVbvSto, nullptr);
  const int64_t h = Create();
  ASSERT_NE(h, 0);
  ASSERT_NE(pVbvSto, nullptr);
  EXPECT_NE(g_VtSto, nullptr) << "the pipeline's store sets up the wake-engine store";
  ZVbvSto* sto = static_cast<ZVbvSto*>(pVbvSto);
  EXPECT_EQ(sto->nChannel, kMics);
  EXPECT_EQ(sto->nInstances, 1);
  EXPECT_EQ(sto->pListA->num, kMics);
  EXPECT_EQ(sto->pListB->ids[kMics - 1], kMics - 1);
  EXPECT_EQ(sto->pPos[3], pos_[3]);
  ZVbvMem* m = Instance(h);
  // Frames are 160 samples, and the raw ring and beam store hold 160000 samples each. The scratch
  // space is half of that, and the silence shield holds ten values.
  EXPECT_EQ(m->nFrmShift, 160);
  EXPECT_EQ(m->pAudBuff->nLen, 160000);
  EXPECT_EQ(m->pBeam->nCap, 160000);
  EXPECT_EQ(m->nScratchCap, 80000);
  EXPECT_EQ(m->nShieldSize, 10);
  EXPECT_EQ(w6_vbv_free(h), 0);
  EXPECT_EQ(pVbvSto, nullptr);
  // Freeing the null handle returns 0 and touches no store.
  EXPECT_EQ(w6_vbv_free(0), 0) << "the null handle is skipped";
}

TEST_F(VbvApiTest, ASecondInstanceReusesTheStoreAndOutlivesTheFirst) {
  const int64_t a = Create();
  ASSERT_NE(a, 0);
  // Other arguments: ignored while the store exists.
  std::vector<float> other = vbv_testing::Ring(2, 0.5);
  std::vector<float> otherDelays(2, 0.001f);
  LogCapture log;
  // While a store exists, the channel count, positions, delays and paths given here are not used.
  // The call succeeds even with missing files, and the instance takes the store's 6 channels.
  const int64_t b = w6_vbv_create(2, other.data(), otherDelays.data(), "/nonexistent/model", "/nonexistent/table");
  ASSERT_NE(b, 0);
  EXPECT_TRUE(log.Contains("another instance runs on the store")) << log.Dump();
  ZVbvSto* sto = static_cast<ZVbvSto*>(pVbvSto);
  EXPECT_EQ(sto->nChannel, kMics);
  EXPECT_EQ(sto->nInstances, 2);
  EXPECT_EQ(Instance(b)->nChannel, kMics);
  // Freeing the first leaves the store (and the wake-engine store) to the
  // second, which keeps working.
  EXPECT_EQ(w6_vbv_free(a), 0);
  // The store object must be the same one, with its instance count now down to one.
  ASSERT_EQ(pVbvSto, sto);
  EXPECT_EQ(sto->nInstances, 1);
  ASSERT_NE(g_VtSto, nullptr);
  long fed = 0;
  // Five whole 1920-sample chunks, then a word list and one more chunk. The second instance keeps
  // running on the store the first one built.
  for (int k = 0; k < 5; ++k) FeedMarked(b, 1920, fed);
  WordInfo w = ToneWord::Word();
  EXPECT_EQ(w6_vbv_setwords(b, &w, 1), 0);
  FeedMarked(b, 1920, fed);
  const WordInfo* words = nullptr;
  int count = 0;
  EXPECT_EQ(w6_vbv_getwords(b, &words, &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(w6_vbv_free(b), 0);
  EXPECT_EQ(pVbvSto, nullptr);
}

TEST_F(VbvApiTest, NullHandlesTouchNothing) {
  const float* ch[1] = {nullptr};
  EXPECT_EQ(w6_vbv_process(0, ch, 160, 0, false), 0);
  // The outputs are preset to non-null values so the test can see that a null handle overwrites
  // them with null. getdetwordinfo returns 1 here, not 0.
  const WordInfo* w = reinterpret_cast<const WordInfo*>(1);
  const WordDetInfo* info = reinterpret_cast<const WordDetInfo*>(1);
  EXPECT_EQ(w6_vbv_getdetwordinfo(0, &w, &info), 1);
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(w6_vbv_reset(0), 0);
  EXPECT_EQ(w6_vbv_getlastaudio(0, 10, 0, nullptr), 0);
  float out[2] = {7, 7};
  EXPECT_EQ(w6_vbv_getsl(0, 1024, 0, out), 0);
  EXPECT_EQ(w6_vbv_geten_lastfrm(0), 0.0f);
  EXPECT_EQ(w6_vbv_geten_shield(0), 0.0f);
  // The count is preset to 5 to show that the null handle resets it to 0.
  int count = 5;
  const WordInfo* words = w;
  EXPECT_EQ(w6_vbv_getwords(0, &words, &count), 0);
  EXPECT_EQ(count, 0);
}

TEST_F(VbvApiTest, NoInstanceWithoutAModelAndNoStoreLeftBehind) {
  LogCapture log;
  // A missing model gives handle 0 and a log line, and the store is taken down again. Zero
  // microphones also gives handle 0 and no store.
  EXPECT_EQ(w6_vbv_create(kMics, pos_.data(), delays_.data(), "/nonexistent/model", table_->c_str()), 0);
  EXPECT_TRUE(log.Contains("could not be built")) << log.Dump();
  EXPECT_EQ(pVbvSto, nullptr);
  EXPECT_EQ(w6_vbv_create(0, pos_.data(), delays_.data(), model_->c_str(), table_->c_str()), 0);
  EXPECT_EQ(pVbvSto, nullptr);
}

TEST_F(VbvApiTest, LastAudioLeavesOutTheNewestSkip) {
  const int64_t h = Create();
  ASSERT_NE(h, 0);
  long fed = 0;
  // 3 × 1920 = 5760 samples fed. Asking for 1600 back with 160 skipped gives 1440 samples, from
  // position 4160 to position 5599.
  for (int k = 0; k < 3; ++k) FeedMarked(h, 1920, fed);
  std::vector<std::vector<float>> dst(kMics, std::vector<float>(1440, -1.0f));
  std::vector<float*> d(kMics);
  for (int c = 0; c < kMics; ++c) d[c] = dst[c].data();
  EXPECT_EQ(w6_vbv_getlastaudio(h, 1600, 160, d.data()), 0);
  for (int c = 0; c < kMics; ++c) {
    EXPECT_EQ(dst[c][0], Mark(c, fed - 1600)) << c;
    EXPECT_EQ(dst[c][1439], Mark(c, fed - 161)) << c;
  }
  w6_vbv_free(h);
}

TEST_F(VbvApiTest, LastAudioNeverReadsOutsideTheRing) {
  const int64_t h = Create();
  ASSERT_NE(h, 0);
  long fed = 0;
  // 11 s: the ring has wrapped.
  for (int k = 0; k < 11; ++k) FeedMarked(h, 16000, fed);
  // A span longer than the ring: the part before it is zeros and the rest
  // keeps its place.
  {
    LogCapture log;
    // 170000 − 100 = 169900 output slots. The ring reaches only 160000 back, so the first 170000 −
    // 160000 = 10000 slots are zero. Slot 10000 holds the sample fed 160000 back, and the last
    // slot holds the one 101 back.
    const int n = 170000, skip = 100;
    std::vector<std::vector<float>> dst(kMics, std::vector<float>(n - skip, -1.0f));
    std::vector<float*> d(kMics);
    for (int c = 0; c < kMics; ++c) d[c] = dst[c].data();
    EXPECT_EQ(w6_vbv_getlastaudio(h, n, skip, d.data()), 0);
    EXPECT_TRUE(log.Contains("w6_vbv_getlastaudio: span 170000 .. 100 back clamped")) << log.Dump();
    for (int c = 0; c < kMics; ++c) {
      EXPECT_EQ(dst[c][0], 0.0f);
      EXPECT_EQ(dst[c][9999], 0.0f);
      EXPECT_EQ(dst[c][10000], Mark(c, fed - 160000));
      EXPECT_EQ(dst[c][n - skip - 1], Mark(c, fed - 101));
    }
  }
  // skip beyond samples: nothing is copied (and nothing written).
  {
    LogCapture log;
    std::vector<float> row(16, -1.0f);
    // One row is shared by all channels. A skip of 20 past a span of 10 is clamped to 10 .. 10, so
    // nothing is written, and negative arguments write nothing either.
    std::vector<float*> d(kMics, row.data());
    EXPECT_EQ(w6_vbv_getlastaudio(h, 10, 20, d.data()), 0);
    EXPECT_TRUE(log.Contains("clamped to 10 .. 10")) << log.Dump();
    for (float v : row) EXPECT_EQ(v, -1.0f);
    EXPECT_EQ(w6_vbv_getlastaudio(h, -5, -9, d.data()), 0);
    for (float v : row) EXPECT_EQ(v, -1.0f);
  }
  // A skip beyond the ring: zeros only.
  {
    std::vector<std::vector<float>> dst(kMics, std::vector<float>(1000, -1.0f));
    std::vector<float*> d(kMics);
    for (int c = 0; c < kMics; ++c) d[c] = dst[c].data();
    // The span starts exactly at the ring's length, so all 161000 − 160000 = 1000 slots lie
    // outside it and come back as zeros.
    EXPECT_EQ(w6_vbv_getlastaudio(h, 161000, 160000, d.data()), 0);
    for (int c = 0; c < kMics; ++c)
      for (float v : dst[c]) ASSERT_EQ(v, 0.0f);
  }
  w6_vbv_free(h);
}

TEST_F(VbvApiTest, PartialFramesAreHeldForTheNextCall) {
  const int64_t h = Create();
  ASSERT_NE(h, 0);
  ZVbvMem* m = Instance(h);
  ZVtMem* engine = reinterpret_cast<ZVtMem*>(static_cast<intptr_t>(m->pVt->hVt));
  long fed = 0;
  // 1000 = 6 × 160 + 40. The ring, the detector and ZVt all get 960 samples, and 40 are held.
  FeedMarked(h, 1000, fed);  // 6 frames and 40 samples
  EXPECT_EQ(m->nHeld, 40);
  EXPECT_EQ(m->pAudBuff->nPos, 960);
  EXPECT_EQ(m->pVad->nFrmCount, 6);
  EXPECT_EQ(m->pVt->nBuffered, 960);
  FeedMarked(h, 100, fed);  // still short of a frame
  EXPECT_EQ(m->nHeld, 140);
  EXPECT_EQ(m->pAudBuff->nPos, 960);
  // 140 held + 1000 = 1140 = 7 × 160 + 20. The ring reaches 960 + 1120 = 2080 samples and the
  // detector 13 frames. ZVt passes one 1920-sample chunk to the engine and keeps 160 samples.
  FeedMarked(h, 1000, fed);  // 140 + 1000 = 7 frames and 20 samples
  EXPECT_EQ(m->nHeld, 20);
  EXPECT_EQ(m->pAudBuff->nPos, 2080);
  EXPECT_EQ(m->pVad->nFrmCount, 13);
  EXPECT_EQ(engine->pAudBuff->pos, 1920);
  EXPECT_EQ(m->pVt->GetLeftPos(), 160);
  // The ring holds the samples in order across the held frames.
  std::vector<float> row(2080);
  std::vector<float*> d(kMics, row.data());
  std::vector<std::vector<float>> dst(kMics, std::vector<float>(2080));
  for (int c = 0; c < kMics; ++c) d[c] = dst[c].data();
  // Reading 2080 back from the newest sample covers positions 0..2079. Each value must equal
  // Mark(c, i), so samples held over from one call entered the ring in order ahead of the next
  // call's.
  w6_vbv_getlastaudio(h, 2080, 0, d.data());
  for (int c = 0; c < kMics; ++c)
    for (int i = 0; i < 2080; ++i) ASSERT_EQ(dst[c][i], Mark(c, i)) << c << " " << i;
  // Whole frames pass straight through.
  FeedMarked(h, 320, fed);
  EXPECT_EQ(m->nHeld, 20);
  EXPECT_EQ(m->pAudBuff->nPos, 2400);
  FeedMarked(h, 140, fed);
  EXPECT_EQ(m->nHeld, 0);
  EXPECT_EQ(m->pAudBuff->nPos, 2560);
  w6_vbv_free(h);
}

TEST_F(VbvApiTest, ResetEmptiesTheBeamStoreAndKeepsTheRest) {
  const int64_t h = Create();
  ASSERT_NE(h, 0);
  ZVbvMem* m = Instance(h);
  long fed = 0;
  FeedMarked(h, 3200, fed);
  const float beam[3] = {1, 2, 3};
  // The flag is set and three samples are put in by hand, so that the reset has something to
  // clear.
  m->pBeam->bFlag = 1;
  m->pBeam->PutBuff(beam, 3);
  EXPECT_EQ(w6_vbv_reset(h), 0);
  EXPECT_EQ(m->pBeam->nLen, 0);
  EXPECT_EQ(m->pBeam->bFlag, 0);
  // 3200 samples is 20 frames of 160, and both the ring and the detector keep them through the
  // reset.
  EXPECT_EQ(m->pAudBuff->nPos, 3200) << "the raw ring stays";
  EXPECT_EQ(m->pVad->nFrmCount, 20) << "the detector stays";
  w6_vbv_free(h);
}

TEST_F(VbvApiTest, EnergiesComeFromTheDetector) {
  const int64_t h = Create();
  ASSERT_NE(h, 0);
  kestrel_fixtures::Scene s;
  s.Noise(1.0, 1000.0f);
  // All six channels point at the same second of noise at level 1000.
  std::vector<const float*> p(kMics, s.samples.data());
  w6_vbv_process(h, p.data(), 16000, 0, false);
  ZVbvMem* m = Instance(h);
  EXPECT_EQ(w6_vbv_geten_lastfrm(h), VD_GetLastFrameEnergy(m->pVad->hVad));
  EXPECT_EQ(w6_vbv_geten_shield(h), VD_GetThresholdEnergy(m->pVad->hVad));
  EXPECT_GT(w6_vbv_geten_lastfrm(h), 100.0f);
  w6_vbv_free(h);
}

TEST_F(VbvApiTest, SilenceShieldRingOfTen) {
  const int64_t h = Create();
  ASSERT_NE(h, 0);
  ZVbvMem* m = Instance(h);
  // Nine values fill slots 0..8. The tenth wraps the position to 0 and marks the ring full, and
  // the eleventh overwrites slot 0.
  for (int k = 1; k <= 9; ++k) m->SetSilShield(static_cast<float>(k));
  EXPECT_EQ(m->bShieldFull, 0);
  EXPECT_EQ(m->nShieldPos, 9);
  m->SetSilShield(10.0f);
  EXPECT_EQ(m->bShieldFull, 1);
  EXPECT_EQ(m->nShieldPos, 0);
  m->SetSilShield(11.0f);
  EXPECT_EQ(m->fShield[0], 11.0f);
  EXPECT_EQ(m->bShieldFull, 1);
  w6_vbv_free(h);
}

TEST_F(VbvApiTest, CheckDirtyLogsTheDegrees) {
  const int64_t h = Create();
  ASSERT_NE(h, 0);
  LogCapture log;
  // An azimuth of 0 radians converts to 181 degrees, which CheckDirty logs. With no hits recorded,
  // the direction passes.
  EXPECT_TRUE(Instance(h)->CheckDirty(0.0f));
  EXPECT_TRUE(log.Has("Dirty Check 181", 4)) << log.Dump();
  w6_vbv_free(h);
}

}  // namespace
