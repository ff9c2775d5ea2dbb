// The wake engine's driver through its exported functions: store lifecycle,
// null handles, word-list replacement and the instance's history rings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/handle.h"
#include "engine/core/io.h"
#include "engine/core/mat.h"
#include "engine/vt/vt_mem.h"
#include "engine/vt/vt_sto.h"
#include "fixtures/nnet_builder.h"
#include "fixtures/pho_builder.h"
#include "include/kestrel.h"
#include "tests/support/log_capture.h"

namespace __kestrel4__ {
namespace {

std::string TempPath(const std::string& name) {
  return std::string(::testing::TempDir()) + "/" + name + "_" + std::to_string(getpid());
}

// A small acoustic model: an affine layer from the engine's 957 spliced
// features to `outputs` units, then log-softmax.
void WriteModel(const std::string& path, int outputs) {
  kestrel_fixtures::NnetBuilder net;
  net.Affine(ZWakeChain::InputWidth(), outputs).Softmax(outputs);
  ASSERT_TRUE(net.Write(path));
}

void WritePriors(const std::string& path, const std::vector<float>& values, int claimed) {
  ZFileOutput out(path.c_str(), 0);
  out.WriteToken("FV");
  out.WriteBasicType(&claimed);
  out.WriteArray(values.data(), static_cast<int>(values.size()));
}

WordInfo MakeWord(const char* text, const char* phones) {
  WordInfo w;
  std::memset(&w, 0, sizeof(w));
  w.WordType = 1;
  std::strncpy(w.WordContent, text, sizeof(w.WordContent) - 1);
  std::strncpy(w.WordContent_Phone, phones, sizeof(w.WordContent_Phone) - 1);
  w.BlockAvgScore = 3.0f;
  w.BlockMinScore = -1.0f;
  w.ClassifyNnetShield = -0.3f;
  return w;
}

ZVtMem* Mem(int64_t h) { return z_from_handle<ZVtMem>(h); }

class VtApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = TempPath("am.nnet");
    WriteModel(model_, 6);
    WritePriors(model_ + ".prior", std::vector<float>(6, -1.0f), 6);
    // Phones sil, a, b, c, d; every triphone tied to one model on output 1.
    table_ = TempPath("phones.bin");
    kestrel_fixtures::PhoTableBuilder table({"sil", "a", "b", "c", "d"});
    const int row = table.Model(1, 1, 1);
    for (const char* p : {"sil", "a", "b", "c", "d"}) table.Tri("*", p, "*", row);
    ASSERT_TRUE(table.Write(table_));
    ASSERT_EQ(w6_vt_sysinit(model_.c_str(), table_.c_str()), 0);
    ASSERT_NE(g_VtSto, nullptr);
  }
  void TearDown() override {
    w6_vt_sysexit();
    std::remove(model_.c_str());
    std::remove((model_ + ".prior").c_str());
    std::remove(table_.c_str());
  }
  std::string model_;
  std::string table_;
};

TEST(VtNullHandleTest, EveryFunctionAnswersTheNullHandle) {
  const float* ch[1] = {nullptr};
  const WordInfo* word = reinterpret_cast<const WordInfo*>(1);
  const WordDetInfo* info = reinterpret_cast<const WordDetInfo*>(1);
  int count = 5;
  EXPECT_EQ(w6_vt_process(0, ch, 160, 0), 0);
  EXPECT_EQ(w6_vt_setwords(0, nullptr, 1), 1);
  EXPECT_EQ(w6_vt_getwords(0, &word, &count), 0);
  EXPECT_EQ(word, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(w6_vt_getdetwordinfo(0, &word, &info, 0), 1);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(w6_vt_reset(0), 0);
  EXPECT_EQ(w6_vt_getbestscore_eer(0, ch, 160), -FLT_MAX);
  EXPECT_EQ(w6_vt_set_dosecsl_cb(0, nullptr, nullptr), 0);
  EXPECT_EQ(w6_vt_set_checkdirty_cb(0, nullptr, nullptr), 0);
  EXPECT_EQ(w6_vt_set_getdata_cb(0, nullptr, nullptr), 0);
  EXPECT_EQ(w6_vt_free(0), 0);
  EXPECT_EQ(kestrel_mem_print(), 0);
  EXPECT_EQ(w6_g2p_create(), 0);
  EXPECT_EQ(w6_g2p_process(0, "text"), nullptr);
  EXPECT_EQ(w6_g2p_free(0), 0);
}

TEST(VtStoreTest, NoStoreOrUnusableModelGivesTheNullHandle) {
  testing_support::LogCapture log;
  EXPECT_EQ(w6_vt_create(1), 0);
  EXPECT_TRUE(log.Contains("w6_vt_create: no store")) << log.Dump();

  ASSERT_EQ(w6_vt_sysinit("/nonexistent/am.nnet", "/nonexistent/phones.bin"), 0);
  ASSERT_NE(g_VtSto, nullptr);
  EXPECT_EQ(w6_vt_create(1), 0);
  EXPECT_TRUE(log.Contains("w6_vt_create: the store has no usable network")) << log.Dump();
  EXPECT_EQ(w6_vt_sysexit(), 0);
  EXPECT_EQ(g_VtSto, nullptr);
  EXPECT_EQ(ZMat::m_plogtab1, nullptr);
}

TEST_F(VtApiTest, SecondSysinitKeepsTheStore) {
  void* first = g_VtSto;
  ASSERT_EQ(w6_vt_sysinit("/other/model", "/other/table"), 0);
  EXPECT_EQ(g_VtSto, first);
  EXPECT_EQ(static_cast<ZVtSto*>(g_VtSto)->strPhoPath, table_);
  int64_t h = w6_vt_create(2);
  EXPECT_NE(h, 0);
  w6_vt_free(h);
  EXPECT_EQ(w6_vt_create(0), 0);
}

TEST_F(VtApiTest, PriorsComeFromTheFileBesideTheModel) {
  w6_vt_sysexit();
  WritePriors(model_ + ".prior", {-1.0f, -2.0f, -3.0f, -4.0f, -5.0f, -6.0f}, 6);
  ASSERT_EQ(w6_vt_sysinit(model_.c_str(), table_.c_str()), 0);
  Nnet* net = static_cast<ZVtSto*>(g_VtSto)->pNnet;
  ASSERT_NE(net, nullptr);
  ASSERT_TRUE(net->usePrior);
  EXPECT_EQ(net->prior->data[0], 1.0f);  // negated log-prior: added to outputs
  EXPECT_EQ(net->prior->data[5], 6.0f);

  // A count that claims more than the file holds reads only what is there.
  float dst[6] = {9, 9, 9, 9, 9, 9};
  WritePriors(model_ + ".prior", {-1.0f, -2.0f}, 1000000);
  EXPECT_EQ(ReadPriorFile((model_ + ".prior").c_str(), dst, 6), 2);
  EXPECT_EQ(dst[1], -2.0f);
  EXPECT_EQ(dst[2], 9.0f);
  EXPECT_EQ(ReadPriorFile("/nonexistent/x.prior", dst, 6), 0);
}

// Scores without the model's priors would look like scores: a missing, short
// or broken prior file leaves the store without a network.
TEST_F(VtApiTest, AModelWithoutItsPriorsMakesNoInstance) {
  struct Case {
    const char* name;
    std::vector<float> values;
    int claimed;
    const char* log;
  };
  const float nan = std::nanf("");
  const std::vector<Case> cases = {
      {"missing", {}, -1, "cannot be opened"},
      {"short", {-1.0f, -2.0f, -3.0f}, 3, "holds 3 of 6 values"},
      {"not finite", {-1.0f, -2.0f, nan, -1.0f, -1.0f, -1.0f}, 6, "value 2 is not a finite number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w6_vt_sysexit();
    std::remove((model_ + ".prior").c_str());
    if (c.claimed >= 0) WritePriors(model_ + ".prior", c.values, c.claimed);
    testing_support::LogCapture log;
    ASSERT_EQ(w6_vt_sysinit(model_.c_str(), table_.c_str()), 0);
    EXPECT_EQ(static_cast<ZVtSto*>(g_VtSto)->pNnet, nullptr);
    EXPECT_EQ(w6_vt_create(1), 0);
    EXPECT_TRUE(log.Contains(c.log)) << log.Dump();
    EXPECT_TRUE(log.Contains("has no complete prior file")) << log.Dump();
  }
}

// Words that could never be found, or whose thresholds are no numbers, are
// refused like a word without states, each with its reason.
TEST_F(VtApiTest, WordsThatWouldQuietlyNeverWakeAreRefused) {
  int64_t h = w6_vt_create(1);
  ASSERT_NE(h, 0);
  struct Case {
    const char* name;
    WordInfo word;
    const char* log;
  };
  auto edit = [](const char* phones, auto change) {
    WordInfo w = MakeWord("w", phones);
    change(&w);
    return w;
  };
  const std::vector<Case> cases = {
      {"unknown phone", edit("a zz|#", [](WordInfo*) {}), "its phone \"zz\" is not in the phone table"},
      {"unknown alternative", edit("a|zz b|#", [](WordInfo*) {}), "its phone \"zz\" is not in the phone table"},
      {"unknown triphone context", edit("sil-a+qq|#", [](WordInfo*) {}), "its phone \"qq\""},
      {"NaN threshold", edit("a b|#", [](WordInfo* w) { w->BlockAvgScore = std::nanf(""); }),
       "its threshold BlockAvgScore is not a finite number"},
      {"infinite minimum", edit("a b|#", [](WordInfo* w) { w->BlockMinScore = -INFINITY; }),
       "its BlockMinScore is not a finite number"},
      {"NaN shield", edit("a b|#", [](WordInfo* w) { w->ClassifyCheck = 1; w->ClassifyNnetShield = std::nanf(""); }),
       "its ClassifyNnetShield is not a finite number"},
      {"word type 0", edit("a b|#", [](WordInfo* w) { w->WordType = 0; }), "its word type 0 is not 1, 2 or 4"},
      {"word type 3", edit("a b|#", [](WordInfo* w) { w->WordType = 3; }), "its word type 3 is not 1, 2 or 4"},
      {"classifier missing", edit("a b|#", [](WordInfo* w) {
         w->ClassifyCheck = 1;
         std::snprintf(w->ClassifyNnetPath, sizeof(w->ClassifyNnetPath), "/nonexistent/cf.nnet");
       }), "its classifier /nonexistent/cf.nnet cannot be used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::LogCapture log;
    std::vector<WordInfo> list = {MakeWord("fine", "a b|#"), c.word};
    EXPECT_EQ(w6_vt_setwords(h, list.data(), 2), 1);
    EXPECT_TRUE(log.Contains(c.log)) << log.Dump();
    const WordInfo* got = nullptr;
    int count = -1;
    w6_vt_getwords(h, &got, &count);
    EXPECT_EQ(count, 0);
  }
  w6_vt_free(h);
}

TEST_F(VtApiTest, SetWordsResultsAndTheCopiedList) {
  int64_t h = w6_vt_create(1);
  ASSERT_NE(h, 0);
  EXPECT_EQ(w6_vt_setwords(h, nullptr, 0), 1);  // nothing pending
  std::vector<WordInfo> words = {MakeWord("hello", "a b|#"), MakeWord("stop", "c d|#")};
  EXPECT_EQ(w6_vt_setwords(h, words.data(), 2), 0);
  EXPECT_EQ(w6_vt_setwords(h, nullptr, 0), 0);  // a replacement is pending
  EXPECT_EQ(w6_vt_setwords(h, nullptr, -3), 0);

  const WordInfo* got = nullptr;
  int count = 0;
  EXPECT_EQ(w6_vt_getwords(h, &got, &count), 0);
  ASSERT_EQ(count, 2);
  EXPECT_NE(got, words.data());  // the instance's own copy
  words.assign(2, MakeWord("gone", "x"));  // the caller's array may change
  EXPECT_STREQ(got[1].WordContent, "stop");

  std::vector<float> audio(1920, 0.0f);
  const float* ch[1] = {audio.data()};
  EXPECT_EQ(w6_vt_process(h, ch, 1920, 0), 0);
  EXPECT_EQ(Mem(h)->nDetNum, 2);
  EXPECT_EQ(w6_vt_setwords(h, nullptr, 0), 1);  // applied: nothing pending
  w6_vt_free(h);
}

TEST_F(VtApiTest, ProcessingBeforeWordsFillsTheRings) {
  int64_t h = w6_vt_create(2);
  std::vector<float> c0(1920), c1(1920, 5.0f);
  for (int i = 0; i < 1920; ++i) c0[i] = static_cast<float>(i);
  const float* ch[2] = {c0.data(), c1.data()};
  EXPECT_EQ(w6_vt_process(h, ch, 1920, 0), 0);
  EXPECT_EQ(w6_vt_process(h, ch, 0, 0), 0);  // nothing consumed
  EXPECT_EQ(w6_vt_process(h, ch, -1, 0), 0);
  float last[3];
  Mem(h)->pAudBuff->GetBuff(last, 3, 0);  // channel 0 only
  EXPECT_EQ(last[0], 1917.0f);
  EXPECT_EQ(last[2], 1919.0f);

  const WordInfo* word = nullptr;
  const WordDetInfo* info = nullptr;
  EXPECT_EQ(w6_vt_getdetwordinfo(h, &word, &info, 0), 1);
  EXPECT_EQ(word, nullptr);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(w6_vt_getbestscore_eer(h, ch, 1920), -FLT_MAX);  // no word to score

  w6_vt_reset(h);
  Mem(h)->pAudBuff->GetBuff(last, 3, 0);
  EXPECT_EQ(last[2], 0.0f);
  EXPECT_EQ(Mem(h)->pAudBuff->pos, 0);
  w6_vt_free(h);
}

TEST_F(VtApiTest, ReplacementWaitsForTheActiveDetection) {
  int64_t h = w6_vt_create(1);
  std::vector<WordInfo> a = {MakeWord("alpha", "a|#")};
  std::vector<WordInfo> b = {MakeWord("bravo", "b|#"), MakeWord("charlie", "c|#")};
  std::vector<float> audio(1920, 0.0f);
  const float* ch[1] = {audio.data()};
  ASSERT_EQ(w6_vt_setwords(h, a.data(), 1), 0);
  w6_vt_process(h, ch, 1920, 0);
  ZVtMem* mem = Mem(h);
  ASSERT_EQ(mem->nDetNum, 1);
  ZVtWord* running = mem->ppDet[0]->pWord;

  mem->nActiveDet = 0;  // detector 0 is in the middle of a detection
  ASSERT_EQ(w6_vt_setwords(h, b.data(), 2), 0);
  w6_vt_process(h, ch, 1920, 0);
  EXPECT_EQ(mem->nDetNum, 1);  // the old detector keeps running
  EXPECT_EQ(mem->ppDet[0]->pWord, running);
  const WordInfo* word = nullptr;
  const WordDetInfo* info = nullptr;
  EXPECT_EQ(w6_vt_getdetwordinfo(h, &word, &info, 0), 0);
  EXPECT_STREQ(word->WordContent, "alpha");  // the record its detector was built from
  const WordInfo* list = nullptr;
  int count = 0;
  w6_vt_getwords(h, &list, &count);
  EXPECT_EQ(count, 2);  // while getwords already returns the new list
  EXPECT_STREQ(list[0].WordContent, "bravo");

  mem->ppDet[0]->nStatus = 102;  // the detection finishes in this call
  w6_vt_process(h, ch, 1920, 0);
  EXPECT_EQ(mem->nActiveDet, -1);
  EXPECT_EQ(mem->nDetNum, 1);
  w6_vt_process(h, ch, 1920, 0);  // the new list applies from the next call
  ASSERT_EQ(mem->nDetNum, 2);
  EXPECT_STREQ(mem->pDetWordInfo[1].WordContent, "charlie");
  w6_vt_free(h);
}

TEST_F(VtApiTest, CallbacksReachCurrentAndLaterDetectors) {
  int64_t h = w6_vt_create(1);
  int user = 0;
  auto getdata = [](int, int, float*, void*) { return 0; };
  std::vector<WordInfo> a = {MakeWord("alpha", "a|#")};
  std::vector<float> audio(160, 0.0f);
  const float* ch[1] = {audio.data()};
  w6_vt_setwords(h, a.data(), 1);
  w6_vt_process(h, ch, 160, 0);
  w6_vt_set_getdata_cb(h, getdata, &user);
  EXPECT_EQ(Mem(h)->ppDet[0]->pGetDataUser, &user);
  w6_vt_setwords(h, a.data(), 1);
  w6_vt_process(h, ch, 160, 0);  // rebuilt detectors receive it too
  EXPECT_EQ(Mem(h)->ppDet[0]->pGetDataUser, &user);
  EXPECT_NE(Mem(h)->ppDet[0]->fnGetData, nullptr);
  w6_vt_free(h);
}


// With a live handle, missing outputs and missing audio are refused the way
// the null handle answers them: nothing written, a failure result, a line.
TEST_F(VtApiTest, MissingOutputsAndAudioAreRefusedWithALiveHandle) {
  int64_t h = w6_vt_create(2);
  ASSERT_NE(h, 0);
  testing_support::LogCapture log;
  std::vector<float> audio(1920, 0.0f);
  const float* oneMissing[2] = {audio.data(), nullptr};
  const WordInfo* word = nullptr;
  const WordDetInfo* info = nullptr;
  int count = 0;
  EXPECT_EQ(w6_vt_getwords(h, nullptr, &count), -1);
  EXPECT_EQ(w6_vt_getwords(h, &word, nullptr), -1);
  EXPECT_EQ(w6_vt_getdetwordinfo(h, nullptr, &info, 0), -1);
  EXPECT_EQ(w6_vt_getdetwordinfo(h, &word, nullptr, 0), -1);
  EXPECT_EQ(w6_vt_setwords(h, nullptr, 2), -1);
  EXPECT_EQ(w6_vt_process(h, nullptr, 1920, 0), 0);
  EXPECT_EQ(w6_vt_process(h, oneMissing, 1920, 0), 0);
  EXPECT_EQ(w6_vt_getbestscore_eer(h, nullptr, 1920), -FLT_MAX);
  EXPECT_EQ(Mem(h)->pAudBuff->pos, 0);  // nothing consumed
  EXPECT_TRUE(log.Contains("w6_vt_getwords: no place for the result")) << log.Dump();
  EXPECT_TRUE(log.Contains("w6_vt_getdetwordinfo: no place for the result")) << log.Dump();
  EXPECT_TRUE(log.Contains("w6_vt_setwords: 2 words but no array")) << log.Dump();
  EXPECT_TRUE(log.Contains("w6_vt_process: no audio array for 1920 samples")) << log.Dump();
  EXPECT_TRUE(log.Contains("w6_vt_getbestscore_eer: no audio array")) << log.Dump();
  w6_vt_free(h);
}

// Every count has a stated range; values outside it are refused before they
// reach arithmetic that could overflow.
TEST_F(VtApiTest, CountsOutsideTheirRangesAreRefused) {
  testing_support::LogCapture log;
  for (int channels : {0, -1, 65, 1 << 30}) EXPECT_EQ(w6_vt_create(channels), 0) << channels;
  EXPECT_TRUE(log.Contains("w6_vt_create: 65 channels (1 to 64 are accepted)")) << log.Dump();
  int64_t h = w6_vt_create(64);
  ASSERT_NE(h, 0);
  const WordInfo* word = reinterpret_cast<const WordInfo*>(1);
  const WordDetInfo* info = reinterpret_cast<const WordDetInfo*>(1);
  for (int pending : {-1, 100001, 2147483647}) {
    EXPECT_EQ(w6_vt_getdetwordinfo(h, &word, &info, pending), -1) << pending;
    EXPECT_EQ(word, nullptr);
    EXPECT_EQ(info, nullptr);
  }
  EXPECT_EQ(w6_vt_getdetwordinfo(h, &word, &info, 100000), 1);  // in range, no active word
  EXPECT_TRUE(log.Contains("w6_vt_getdetwordinfo: 2147483647 pending frames (0 to 100000 are accepted)"))
      << log.Dump();
  w6_vt_free(h);
}

TEST_F(VtApiTest, SysexitWhileAnInstanceLivesKeepsTheStore) {
  int64_t h = w6_vt_create(1);
  ASSERT_NE(h, 0);
  void* store = g_VtSto;
  testing_support::LogCapture log;
  EXPECT_EQ(w6_vt_sysexit(), -1);
  EXPECT_EQ(g_VtSto, store);
  EXPECT_NE(ZMat::m_plogtab1, nullptr);
  EXPECT_TRUE(log.Contains("w6_vt_sysexit: 1 instances are still alive: the store is kept")) << log.Dump();
  std::vector<float> audio(1920, 0.0f);
  const float* ch[1] = {audio.data()};
  EXPECT_EQ(w6_vt_process(h, ch, 1920, 0), 0);  // still usable
  w6_vt_free(h);
  EXPECT_EQ(w6_vt_sysexit(), 0);
  EXPECT_EQ(g_VtSto, nullptr);
}

// Not-a-number and infinite samples are read as 0: the scores stay the
// ones of the cleaned audio, and the fault is logged once.
TEST_F(VtApiTest, NonFiniteAudioIsReadAsZero) {
  std::vector<WordInfo> a = {MakeWord("alpha", "a b|#")};
  std::vector<float> clean(16000), dirty(16000);
  for (int i = 0; i < 16000; ++i) clean[i] = dirty[i] = 1000.0f * std::sin(0.05f * i);
  for (int i = 0; i < 16000; i += 97) {
    dirty[i] = (i / 97) % 3 == 0 ? std::nanf("") : ((i / 97) % 3 == 1 ? INFINITY : -INFINITY);
    clean[i] = 0.0f;
  }
  float scores[2];
  testing_support::LogCapture log;
  for (int k = 0; k < 2; ++k) {
    int64_t h = w6_vt_create(1);
    ASSERT_EQ(w6_vt_setwords(h, a.data(), 1), 0);
    const float* ch[1] = {k == 0 ? clean.data() : dirty.data()};
    w6_vt_process(h, ch, 8000, 0);
    const float* rest[1] = {ch[0] + 8000};
    w6_vt_process(h, rest, 8000, 0);
    scores[k] = w6_vt_getbestscore_eer(h, ch, 16000);
    w6_vt_free(h);
  }
  EXPECT_TRUE(std::isfinite(scores[1]));
  // The filter bank's dither draws from one process-wide generator, so two
  // instances differ in the last digits.
  EXPECT_NEAR(scores[0], scores[1], 0.01f);
  int lines = 0;
  for (const auto& l : log.Lines())
    if (l.text.find("not finite numbers: they are read as 0") != std::string::npos) ++lines;
  EXPECT_EQ(lines, 1) << log.Dump();
}

}  // namespace
}  // namespace __kestrel4__
