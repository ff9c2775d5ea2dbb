// Steady listening allocates nothing: once the pipeline's buffers (its own,
// the wake engine's and those of the kit, the detector and the localiser)
// have reached their size, a w6_vbv_process call on 6 channels of room noise
// without a word must not touch the heap, whatever the block length
// (including blocks that leave a partial frame for the next call). The test
// program links the counting allocator of tests/support/alloc_counter.h.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "include/kestrel_vbv.h"
#include "tests/engine/vbv/ring_scene.h"
#include "tests/support/alloc_counter.h"
#include "fixtures/nnet_builder.h"
#include "fixtures/wake_fixture.h"

namespace {

using testing_support::Counted;
using testing_support::CountAllocations;
using kestrel_fixtures::Scene;
using kestrel_fixtures::ToneWord;

constexpr int kMics = 6;

class VbvAllocTest : public ::testing::TestWithParam<int> {};

TEST_P(VbvAllocTest, SteadyListeningAllocatesNothingPerBlock) {
#if !KESTREL_ALLOC_COUNTING
  GTEST_SKIP() << "AddressSanitizer owns the allocator in this build: the counting allocator cannot replace it";
#else
  const int block = GetParam();
  const std::string model = kestrel_fixtures::TempPath("vbv_alloc_tones.nnet");
  const std::string table = kestrel_fixtures::TempPath("vbv_alloc_tones.phones");
  ASSERT_TRUE(ToneWord::WriteModel(model));
  ASSERT_TRUE(ToneWord::WritePhoneTable(table));
  std::vector<float> pos = vbv_testing::Ring(kMics, 0.05);
  std::vector<float> delays(kMics, 0.0f);
  for (int m = 1; m < kMics; m += 2) delays[m] = 1.0f / 96000;  // as the stores give them
  const int64_t h = w6_vbv_create(kMics, pos.data(), delays.data(), model.c_str(), table.c_str());
  ASSERT_NE(h, 0);
  const WordInfo w = ToneWord::Word();
  ASSERT_EQ(w6_vbv_setwords(h, &w, 1), 0);

  // 6 s of quiet room from 30 degrees: no word, no utterance.
  constexpr int kAudioSamples = 50 * 1920;
  Scene scene;
  scene.Quiet(static_cast<double>(kAudioSamples) / ToneWord::kRate + 0.1);
  const auto ch = vbv_testing::RenderPlaneWave(scene.samples, pos, 30.0, 20.0);
  const int blocks = kAudioSamples / block;
  std::vector<const float*> p(kMics);
  std::vector<Counted> per(blocks);
  int flags = 0;
  for (int b = 0; b < blocks; ++b) {
    for (int c = 0; c < kMics; ++c) p[c] = ch[c].data() + static_cast<size_t>(b) * block;
    per[b] = CountAllocations([&] { flags |= w6_vbv_process(h, p.data(), block, 0, false); });
  }
  EXPECT_EQ(flags, 0) << "the quiet scene must not make a candidate";
  EXPECT_GT(per[0].count, 0) << "the counting allocator saw nothing: it is not in effect";
  // Warm-up: the first 3 s, in which the engine builds its detectors and its
  // feature and network matrices reach their size. The engine is given whole
  // 1920-sample chunks, so a block length that is no multiple of 1920 makes
  // it see its largest call only once the held remainder has grown to a
  // chunk (4000-sample blocks: 2 chunks per call, 3 at the 11th).
  const int warm = 3 * ToneWord::kRate / block + 1;
  for (int b = warm; b < blocks; ++b)
    EXPECT_EQ(per[b].count, 0) << "block " << b << " allocated; first call sites:" << per[b].sites;

  // A reset keeps every buffer.
  w6_vbv_reset(h);
  for (int b = 0; b < blocks / 2; ++b) {
    for (int c = 0; c < kMics; ++c) p[c] = ch[c].data() + static_cast<size_t>(b) * block;
    Counted after = CountAllocations([&] { flags |= w6_vbv_process(h, p.data(), block, 0, false); });
    EXPECT_EQ(after.count, 0) << "block " << b << " after the reset allocated; first call sites:" << after.sites;
  }
  EXPECT_EQ(flags, 0);

  w6_vbv_free(h);
  std::remove(model.c_str());
  std::remove((model + ".prior").c_str());
  std::remove(table.c_str());
#endif
}

INSTANTIATE_TEST_SUITE_P(Blocks, VbvAllocTest, ::testing::Values(1920, 160, 1000, 4000),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

}  // namespace
