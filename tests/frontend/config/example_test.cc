// The example configuration of the repository builds all three stores with
// what its files say, and its word is the built-in example's word: the wake
// engine accepts it with the model and phone table it names and hears it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "frontend/config/w6_sto.h"
#include "include/kestrel.h"
#include "tests/frontend/config/example_config.h"
#include "tests/support/log_capture.h"
#include "fixtures/wake_fixture.h"

namespace {

using testing_support::ExampleConfigDir;

// A null list becomes {-1}, which no expected list equals, so a missing list fails the comparison
// instead of being dereferenced.
std::vector<int> Ids(const w6_mic_info* list) {
  return list == nullptr ? std::vector<int>{-1} : std::vector<int>(list->ids, list->ids + list->num);
}

// The echo-cancelled and localisation channels of the example; channels 6 and 7 are its echo
// references.
const std::vector<int> kMics = {0, 1, 2, 3, 4, 5};

TEST(CfgExampleTest, StagesOneAndThreeHoldWhatTheFileSays) {
  ExampleConfigDir dir;
  ASSERT_TRUE(dir.ok());
  // Capturing starts before the stores are built, so the check after the last expectation also
  // sees what their constructors log.
  testing_support::LogCapture log;
  w6sto1 one(dir.path());
  EXPECT_TRUE(one.usable());
  EXPECT_EQ(one.mic_num, 8);
  EXPECT_EQ(one.audio_rate, 48000);
  EXPECT_EQ(one.audio_bytes, 4);
  EXPECT_EQ(Ids(one.rs_mics), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_TRUE(one.aec_on);
  EXPECT_EQ(Ids(one.aec_mics), kMics);
  EXPECT_EQ(Ids(one.aec_ref_mics), (std::vector<int>{6, 7}));
  EXPECT_EQ(Ids(one.cpus_aec), (std::vector<int>{3}));
  EXPECT_EQ(Ids(one.cpus_mat), (std::vector<int>{2, 3}));
  w6sto3 three(dir.path());
  EXPECT_TRUE(three.usable());
  EXPECT_TRUE(three.bf_on);
  EXPECT_TRUE(three.agc_on);
  EXPECT_EQ(three.mid_mic, 3);
  EXPECT_EQ(Ids(three.sl_mics), kMics);
  // Nothing in the example is refused.
  for (const auto& line : log.Lines()) EXPECT_NE(line.prio, 6) << line.text;
}

TEST(CfgExampleTest, SixMicrophonesOnARingOfFiveCentimetres) {
  ExampleConfigDir dir;
  ASSERT_TRUE(dir.ok());
  w6sto2 two(dir.path());
  ASSERT_TRUE(two.usable());
  EXPECT_EQ(two.mic_num, 8);
  EXPECT_EQ(Ids(two.aec_mics), kMics);
  EXPECT_EQ(Ids(two.sl_mics), kMics);
  EXPECT_TRUE(two.codec);
  for (int k : kMics) {
    SCOPED_TRACE(k);
    // Positions are x,y,z triples, so microphone k starts at index 3k; the example spaces the six
    // at pi/3 on a radius of 0.05.
    const float* p = two.mic_pos + 3 * k;
    EXPECT_NEAR(p[0], 0.05 * std::cos(k * M_PI / 3), 1e-6);
    EXPECT_NEAR(p[1], 0.05 * std::sin(k * M_PI / 3), 1e-6);
    EXPECT_EQ(p[2], 0.0f);
  }
  // Only the odd channels of the eight carry a delay in this configuration.
  for (int ch = 0; ch < 8; ++ch) EXPECT_EQ(two.mic_delay[ch], ch % 2 == 1 ? 1.0416667e-5f : 0.0f) << ch;
}

TEST(CfgExampleTest, TheWordIsTheBuiltInExamplesAndTheEngineHearsIt) {
  ExampleConfigDir dir;
  ASSERT_TRUE(dir.ok());
  w6sto2 two(dir.path());
  // Both paths come back joined to the configuration directory, which is where ExampleConfigDir
  // wrote the two files.
  EXPECT_EQ(two.dnn_path, std::string(dir.path()) + "/tones.nnet");
  EXPECT_EQ(two.pho_path, std::string(dir.path()) + "/tones.phones");
  ASSERT_EQ(two.words_num, 1);
  const WordInfo expected = kestrel_fixtures::ToneWord::Word();
  const WordInfo& w = two.words[0];
  EXPECT_EQ(w.WordType, expected.WordType);
  EXPECT_STREQ(w.WordContent, expected.WordContent);
  EXPECT_STREQ(w.WordContent_Phone, expected.WordContent_Phone);
  EXPECT_EQ(w.BlockAvgScore, expected.BlockAvgScore);
  EXPECT_EQ(w.BlockMinScore, expected.BlockMinScore);
  EXPECT_EQ(w.ClassifyCheck, 0);
  EXPECT_EQ(w.CmdChangeAec, 1);

  // Initialises the engine from the paths the store read and hands one instance the store's word
  // list; the instance is freed before sysexit.
  ASSERT_EQ(w6_vt_sysinit(two.dnn_path.c_str(), two.pho_path.c_str()), 0);
  const int64_t h = w6_vt_create(1);
  ASSERT_NE(h, 0);
  EXPECT_EQ(w6_vt_setwords(h, two.words, two.words_num), 0);
  kestrel_fixtures::Scene scene(5);
  // The clip is quiet, then the word's tones, then quiet again.
  scene.Quiet(0.5).Tones().Quiet(1.0);
  int flags = 0;
  // Fed in blocks of 1920 samples with a shorter last block and no end flag; flags are ORed, so an
  // awake flag from any block counts.
  for (size_t at = 0; at < scene.samples.size(); at += 1920) {
    const float* ch[1] = {scene.samples.data() + at};
    flags |= w6_vt_process(h, ch, static_cast<int>(std::min<size_t>(1920, scene.samples.size() - at)), 0);
  }
  EXPECT_NE(flags & W6_VT_AWAKE, 0) << "flags " << flags;
  w6_vt_free(h);
  w6_vt_sysexit();
}

}  // namespace
