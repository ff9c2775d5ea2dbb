// The capture-rate stage through libkestrel's converter: listed slots are
// converted 3 to 1, the others are left alone.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/stage/common/w6mem_rs2.h"
#include "tests/frontend/stage/common/mic_list.h"

namespace {

using testing_support::MicList;

TEST(ResampleStage, ConvertsListedSlotsAndLeavesTheOthersUntouched) {
  MicList list{1, 3};
  std::vector<std::vector<float>> in(4, std::vector<float>(4800, 0.0f));
  for (int j = 0; j < 4800; ++j) {
    in[1][j] = 1000.0f;  // constant: settles to the same level
    in[3][j] = 1000.0f * std::sin(2.0 * M_PI * 440.0 * j / 48000.0);
    in[0][j] = in[2][j] = 5.0f;  // not listed: must not reach the output
  }
  float* rows[4] = {in[0].data(), in[1].data(), in[2].data(), in[3].data()};
  w6mem_rs2 rs(4, 48000, list.get());
  float** out = nullptr;
  int count = 0;
  ASSERT_EQ(0, rs.process(rows, 4800, &out, &count));
  ASSERT_EQ(1600, count);  // every 480 inputs give 160 outputs
  for (int j = 0; j < count; ++j) {
    ASSERT_EQ(0.0f, out[0][j]);
    ASSERT_EQ(0.0f, out[2][j]);
  }
  EXPECT_NEAR(1000.0f, out[1][1500], 5.0f);
  float peak = 0.0f;
  for (int j = 800; j < count; ++j) peak = std::max(peak, std::fabs(out[3][j]));
  EXPECT_NEAR(1000.0f, peak, 30.0f);

  // Less than a batch waits in the converter; a reset starts over.
  ASSERT_EQ(0, rs.process(rows, 100, &out, &count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(0, rs.reset());
}

TEST(ResampleStage, AnEmptyListProducesNothing) {
  w6mem_rs2 rs(2, 48000, nullptr);
  std::vector<float> a(480, 1.0f);
  float* rows[2] = {a.data(), a.data()};
  float** out = nullptr;
  int count = -1;
  EXPECT_EQ(0, rs.process(rows, 480, &out, &count));
  EXPECT_EQ(0, count);
}

}  // namespace
