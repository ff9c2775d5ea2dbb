// Runs the kestrel-feats program on a recording of the tone word and checks
// what the spoken recipe relies on: one row per frame after the chain's
// lookahead, the splice it does itself from --unspliced rows equals the
// engine's, and a list converts every entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/wake_fixture.h"
#include "tests/support/tool_run.h"

namespace {

using testing_support::RunTool;
using testing_support::ToolRun;
using testing_support::ToolTempPath;

std::vector<float> ReadFloats(const std::string& path) {
  const std::string bytes = testing_support::ReadFile(path);
  std::vector<float> v(bytes.size() / 4);
  if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}

class KestrelFeatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kestrel_fixtures::Scene scene(3);
    scene.Quiet(0.5).Tones().Quiet(0.5);
    samples_ = static_cast<int>(scene.samples.size());
    ASSERT_TRUE(kestrel_fixtures::WriteWav16(wav_, scene.samples));
  }
  void TearDown() override {
    for (const std::string& p : {wav_, a_, b_, list_}) std::remove(p.c_str());
  }
  std::string wav_ = ToolTempPath("kf.wav"), a_ = ToolTempPath("kf.a"), b_ = ToolTempPath("kf.b"),
              list_ = ToolTempPath("kf.list");
  int samples_ = 0;
};

TEST_F(KestrelFeatsTest, SplicedRowsAreTheUnsplicedOnesWithElevenFramesOfContext) {
  ASSERT_EQ(RunTool(KESTREL_FEATS_BIN, {wav_, a_}).status, 0);
  ASSERT_EQ(RunTool(KESTREL_FEATS_BIN, {"--unspliced", wav_, b_}).status, 0);
  const std::vector<float> spliced = ReadFloats(a_), flat = ReadFloats(b_);
  ASSERT_EQ(spliced.size() % 957, 0u);
  ASSERT_EQ(flat.size() % 87, 0u);
  const int rows = static_cast<int>(spliced.size() / 957), frames = static_cast<int>(flat.size() / 87);
  // Frames come in batches of four 10-ms frames of 400 samples; each delta
  // filter takes 2 frames at either end, the normalisation 7 at the end and
  // the splice 5 more.
  const int fbank = (samples_ - 240) / 640 * 4;
  EXPECT_EQ(frames, fbank - 4 - 4 - 7);
  EXPECT_EQ(rows, frames - 5);
  // Row t holds frames t-5 .. t+5, the first frame standing in for those
  // before the start.
  for (int t = 0; t < rows; ++t)
    for (int k = 0; k < 11; ++k) {
      const int f = t + k - 5 < 0 ? 0 : t + k - 5;
      for (int j = 0; j < 87; ++j)
        ASSERT_EQ(spliced[t * 957 + k * 87 + j], flat[f * 87 + j]) << "row " << t << " frame " << k << " value " << j;
    }
}

TEST_F(KestrelFeatsTest, ListConvertsEveryEntryAndStopsAtABadOne) {
  std::ofstream(list_) << wav_ << " " << a_ << "\n\n" << wav_ << " " << b_ << "\n";
  ASSERT_EQ(RunTool(KESTREL_FEATS_BIN, {"--list", list_}).status, 0);
  // The same recording twice: the engine's dither (unit variance on samples
  // at the 16-bit scale) goes on from one to the next, so the rows differ a
  // little, never in their number.
  const std::vector<float> a = ReadFloats(a_), b = ReadFloats(b_);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_FALSE(a.empty());
  for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 0.2f) << "value " << i;

  std::ofstream(list_) << wav_ << " " << a_ << "\n" << wav_ + ".missing " << b_ << "\n";
  const ToolRun bad = RunTool(KESTREL_FEATS_BIN, {"--list", list_});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.ErrLines(), 1);
  EXPECT_NE(bad.err.find(".missing"), std::string::npos) << bad.err;
}

TEST_F(KestrelFeatsTest, UsageErrorsExitTwo) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {wav_}, {"--list"}, {"--list", list_, wav_}, {"--bogus", wav_, a_}}) {
    SCOPED_TRACE(args.size());
    EXPECT_EQ(RunTool(KESTREL_FEATS_BIN, args).status, 2);
  }
  EXPECT_EQ(RunTool(KESTREL_FEATS_BIN, {"--help"}).status, 0);
}

}  // namespace
