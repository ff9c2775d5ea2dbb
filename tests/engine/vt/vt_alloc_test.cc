// Steady listening allocates nothing: once the detectors are built and the
// output matrices of the feature chain and the network have grown to their
// final size, a w6_vt_process call on audio without a candidate must not
// touch the heap. The test program links the counting allocator of
// tests/support/alloc_counter.h, which sees every allocation made anywhere
// in the process (engine, FFTW, BLAS, the C and C++ runtimes).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/feature/wake_chain.h"
#include "fixtures/nnet_builder.h"
#include "fixtures/pho_builder.h"
#include "fixtures/wake_fixture.h"
#include "include/kestrel.h"
#include "tests/support/alloc_counter.h"
#include "fixtures/nnet_builder.h"
#include "fixtures/pho_builder.h"
#include "fixtures/wake_fixture.h"

namespace {

using testing_support::Counted;
using testing_support::CountAllocations;
using kestrel_fixtures::NnetBuilder;
using kestrel_fixtures::Scene;
using kestrel_fixtures::ToneWord;

[[maybe_unused]] WordInfo Record(int type, const char* text, const char* phones, float threshold) {
  WordInfo w = ToneWord::Word();
  w.WordType = type;
  std::snprintf(w.WordContent, sizeof(w.WordContent), "%s", text);
  std::snprintf(w.WordContent_Phone, sizeof(w.WordContent_Phone), "%s", phones);
  w.BlockAvgScore = threshold;
  return w;
}

// An engine set up with its model, phone table and words on disk.
struct EngineFiles {
  const char* name;
  std::string model, table;
  std::vector<WordInfo> words;
};

[[maybe_unused]] EngineFiles ToneSetup() {
  EngineFiles s{"tone word", kestrel_fixtures::TempPath("alloc_tones.nnet"),
          kestrel_fixtures::TempPath("alloc_tones.phones"), {ToneWord::Word()}};
  EXPECT_TRUE(ToneWord::WriteModel(s.model));
  EXPECT_TRUE(ToneWord::WritePhoneTable(s.table));
  return s;
}

// Hidden sigmoid layers (their own evaluation memories) and two words, one
// of each kind of right context, checked on every frame.
[[maybe_unused]] EngineFiles LayeredSetup() {
  EngineFiles s{"layered model, two words", kestrel_fixtures::TempPath("alloc_layered.nnet"),
          kestrel_fixtures::TempPath("alloc_layered.phones"), {}};
  NnetBuilder b(7, 0.05f);
  b.Affine(__kestrel4__::ZWakeChain::InputWidth(), 48).Sigmoid(48).Affine(48, 48).Sigmoid(48).Affine(48, 12).Softmax(12);
  EXPECT_TRUE(b.Write(s.model));
  EXPECT_TRUE(kestrel_fixtures::WritePriorFile(s.model + ".prior", std::vector<float>(12, -2.5f)));
  kestrel_fixtures::PhoTableBuilder t({"sil", "a", "b", "c"});
  t.ContextFree();
  EXPECT_TRUE(t.Write(s.table));
  // Thresholds no frame reaches: the detectors only listen.
  s.words = {Record(1, "abc", "a|# b c|#", 1e6f), Record(2, "cba", "c b|# a|#", 1e6f)};
  return s;
}

struct Case {
  int setup;     // 0 tone word, 1 layered
  int channels;  // fed with the same audio
  int block;     // samples per call
};

class VtAllocTest : public ::testing::TestWithParam<Case> {};

TEST_P(VtAllocTest, SteadyListeningAllocatesNothingPerBlock) {
#if !KESTREL_ALLOC_COUNTING
  GTEST_SKIP() << "AddressSanitizer owns the allocator in this build: the counting allocator cannot replace it";
#else
  const Case c = GetParam();
  EngineFiles s = c.setup == 0 ? ToneSetup() : LayeredSetup();
  SCOPED_TRACE(std::string(s.name) + ", " + std::to_string(c.channels) + " channel(s), blocks of " +
               std::to_string(c.block));
  ASSERT_EQ(w6_vt_sysinit(s.model.c_str(), s.table.c_str()), 0);
  const int64_t h = w6_vt_create(c.channels);
  ASSERT_NE(h, 0);
  ASSERT_EQ(w6_vt_setwords(h, s.words.data(), static_cast<int>(s.words.size())), 0);

  // 50 pipeline blocks (6 s) of quiet background: no candidate.
  constexpr int kAudioSamples = 50 * 1920;
  Scene scene;
  scene.Quiet(static_cast<double>(kAudioSamples) / ToneWord::kRate);
  const int blocks = kAudioSamples / c.block;
  std::vector<const float*> ch(c.channels);
  std::vector<Counted> per(blocks);
  int flags = 0;
  for (int b = 0; b < blocks; ++b) {
    for (int k = 0; k < c.channels; ++k) ch[k] = scene.samples.data() + static_cast<size_t>(b) * c.block;
    per[b] = CountAllocations([&] { flags |= w6_vt_process(h, ch.data(), c.block, 0); });
  }
  EXPECT_EQ(flags, 0) << "the quiet scene must not make a candidate";

  // The first call builds the detectors: the counter must see that.
  EXPECT_GT(per[0].count, 0) << "the counting allocator saw nothing: it is not in effect";
  // Warm-up: the first second of audio, in which the feature chain and the
  // network first produce rows and their matrices reach their final size.
  const int warm = ToneWord::kRate / c.block;
  for (int b = warm; b < blocks; ++b)
    EXPECT_EQ(per[b].count, 0) << "block " << b << " allocated; first call sites:" << per[b].sites;

  // A reset keeps every buffer: listening resumes without allocating, from
  // the first block on.
  w6_vt_reset(h);
  for (int b = 0; b < blocks / 2; ++b) {
    for (int k = 0; k < c.channels; ++k) ch[k] = scene.samples.data() + static_cast<size_t>(b) * c.block;
    Counted after = CountAllocations([&] { flags |= w6_vt_process(h, ch.data(), c.block, 0); });
    EXPECT_EQ(after.count, 0) << "block " << b << " after the reset allocated; first call sites:" << after.sites;
  }
  EXPECT_EQ(flags, 0);

  w6_vt_free(h);
  w6_vt_sysexit();
  std::remove(s.model.c_str());
  std::remove((s.model + ".prior").c_str());
  std::remove(s.table.c_str());
#endif
}

INSTANTIATE_TEST_SUITE_P(Blocks, VtAllocTest,
                         ::testing::Values(Case{0, 1, 1920}, Case{0, 4, 1920}, Case{0, 1, 160}, Case{0, 1, 1000},
                                           Case{1, 1, 1920}, Case{1, 2, 480}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           const Case& c = info.param;
                           return std::string(c.setup == 0 ? "Tone" : "Layered") + "_" + std::to_string(c.channels) +
                                  "ch_" + std::to_string(c.block);
                         });

}  // namespace
