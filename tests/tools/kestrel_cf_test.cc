// kestrel-cf as a user runs it: scores per file, raw sums, help, and one
// line on standard error with a non-zero status for every failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixtures/nnet_builder.h"
#include "include/kestrel.h"
#include "tests/support/tool_run.h"

namespace {

using testing_support::ToolRun;

ToolRun Tool(const std::string& args) { return testing_support::RunToolLine(KESTREL_CF_BIN, args); }


TEST(KestrelCfToolTest, ScoresSumsAndFailures) {
  std::string model = kestrel_fixtures::TempPath("tool_cf.nnet");
  kestrel_fixtures::NnetBuilder b;
  b.Affine(40, 2, kestrel_fixtures::Zeros(80), {std::log(0.2f), std::log(0.8f)}).Softmax(2);
  ASSERT_TRUE(b.Write(model));
  std::string longWav = kestrel_fixtures::TempPath("tool_long") + ".wav";
  std::string shortWav = kestrel_fixtures::TempPath("tool_short") + ".wav";
  for (auto [path, n] : {std::make_pair(longWav, 8000), std::make_pair(shortWav, 1000)}) {
    w6_aud_data* rec = w6_aud_malloc(1, 16000, n);
    for (int i = 0; i < n; ++i) rec->data[0][i] = static_cast<float>((i * 37) % 2000 - 1000);
    ASSERT_EQ(w6_aud_out(path.c_str(), rec), 0);
    w6_aud_free(rec);
  }

  ToolRun r = Tool("'" + model + "' '" + longWav + "' '" + shortWav + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(longWav + "\t-0.223"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(shortWav + "\t-100.000000"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");

  r = Tool("--sums 3 '" + model + "' '" + longWav + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\t0.000000\n"), std::string::npos) << r.out;  // the third column

  EXPECT_EQ(Tool("--help").status, 0);
  for (const std::string& bad : {std::string("/nonexistent.nnet '") + longWav + "'",
                                 "'" + model + "' /nonexistent.wav", "'" + longWav + "' '" + longWav + "'",
                                 "--sums 0 '" + model + "' '" + longWav + "'"}) {
    SCOPED_TRACE(bad);
    ToolRun f = Tool(bad);
    EXPECT_NE(f.status, 0);
    EXPECT_EQ(f.ErrLines(), 1) << f.err;
  }
}

// Audio that decodes to no samples at all (an empty WAV, or one sample at
// 8 kHz converted to 16 kHz and back) scores as too short, in both modes;
// a directory given as a file is named as such.
TEST(KestrelCfToolTest, EmptyAudioAndDirectories) {
  std::string model = kestrel_fixtures::TempPath("tool_cf_empty.nnet");
  kestrel_fixtures::NnetBuilder b;
  b.Affine(40, 2).Softmax(2);
  ASSERT_TRUE(b.Write(model));
  std::string empty = kestrel_fixtures::TempPath("tool_cf_empty") + ".wav";
  std::string tiny = kestrel_fixtures::TempPath("tool_cf_tiny") + ".wav";
  w6_aud_data* none = w6_aud_malloc(1, 16000, 0);
  ASSERT_EQ(w6_aud_out(empty.c_str(), none), 0);
  w6_aud_free(none);
  w6_aud_data* one = w6_aud_malloc(1, 8000, 1);
  ASSERT_EQ(w6_aud_out(tiny.c_str(), one), 0);
  w6_aud_free(one);
  for (const std::string& mode : {std::string(""), std::string("--sums 2 ")}) {
    SCOPED_TRACE(mode);
    ToolRun r = Tool(mode + "'" + model + "' '" + empty + "' '" + tiny + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testing_support::CountLines(r.out), 2) << r.out;
    EXPECT_NE(r.out.find(empty + "\t"), std::string::npos) << r.out;
  }
  ToolRun d = Tool("'" + model + "' /tmp");
  EXPECT_EQ(d.status, 1);
  EXPECT_EQ(d.err, "kestrel-cf: /tmp is a directory, not a file\n");
  EXPECT_EQ(Tool("--sums x '" + model + "' '" + empty + "'").status, 2);
  EXPECT_EQ(Tool("--bogus '" + model + "' '" + empty + "'").status, 2);
  std::remove(model.c_str());
  std::remove(empty.c_str());
  std::remove(tiny.c_str());
}

}  // namespace
