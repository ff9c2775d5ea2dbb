// kestrel-cf as a user runs it: scores per file, raw sums, help, and one
// line on standard error with a non-zero status for every failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "fixtures/nnet_builder.h"
#include "include/kestrel.h"
#include "tests/support/tool_run.h"

namespace {

using testing_support::ToolRun;

// The arguments go to the tool as one command line, so the calls below wrap each path in single
// quotes.
ToolRun Tool(const std::string& args) { return testing_support::RunToolLine(KESTREL_CF_BIN, args); }


TEST(KestrelCfToolTest, ScoresSumsAndFailures) {
  std::string model = kestrel_fixtures::TempPath("tool_cf.nnet");
  kestrel_fixtures::NnetBuilder b;
  // All 80 weights (40 inputs by 2 outputs) are zero, so every frame gets the softmax of the
  // biases alone: probabilities 0.2 and 0.8, whose logs are about -1.609 and -0.223.
  b.Affine(40, 2, kestrel_fixtures::Zeros(80), {std::log(0.2f), std::log(0.8f)}).Softmax(2);
  ASSERT_TRUE(b.Write(model));
  std::string longWav = kestrel_fixtures::TempPath("tool_long") + ".wav";
  std::string shortWav = kestrel_fixtures::TempPath("tool_short") + ".wav";
  // At 16 kHz, 8000 samples is half a second and 1000 is 62.5 ms; the short file is expected to
  // score -100.000000 rather than a real score.
  for (auto [path, n] : {std::make_pair(longWav, 8000), std::make_pair(shortWav, 1000)}) {
    w6_aud_data* rec = w6_aud_malloc(1, 16000, n);
    // A repeating ramp from -1000 to 999, so the file is not silent.
    for (int i = 0; i < n; ++i) rec->data[0][i] = static_cast<float>((i * 37) % 2000 - 1000);
    ASSERT_EQ(w6_aud_out(path.c_str(), rec), 0);
    w6_aud_free(rec);
  }

  ToolRun r = Tool("'" + model + "' '" + longWav + "' '" + shortWav + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  // The score printed for the long file is ln 0.8, about -0.223, the second output's
  // log-probability.
  EXPECT_NE(r.out.find(longWav + "\t-0.223"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(shortWav + "\t-100.000000"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");

  r = Tool("--sums 3 '" + model + "' '" + longWav + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\t0.000000\n"), std::string::npos) << r.out;  // the third column

  EXPECT_EQ(Tool("--help").status, 0);
  // A missing model, a missing recording, a recording given as the model, and a sums count of
  // zero: each must exit non-zero with exactly one line on standard error.
  for (const std::string& bad : {std::string("/nonexistent.nnet '") + longWav + "'",
                                 "'" + model + "' /nonexistent.wav", "'" + longWav + "' '" + longWav + "'",
                                 "--sums 0 '" + model + "' '" + longWav + "'"}) {
    SCOPED_TRACE(bad);
    ToolRun f = Tool(bad);
    EXPECT_NE(f.status, 0);
    EXPECT_EQ(f.ErrLines(), 1) << f.err;
  }
}

}  // namespace
