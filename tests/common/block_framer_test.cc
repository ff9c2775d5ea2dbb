// The block framer: overlapping blocks of several channels come out the same
// whatever the sizes of the calls that bring the samples.
#include "common/block_framer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Block = std::vector<std::vector<float>>;  // one row per channel

// Frames `total` samples per channel (channel c, sample t holds
// 1000 c + t) fed in calls of the given sizes, cycled; returns every block.
std::vector<Block> Frame(int channels, int len, int hop, int initialFill, const std::vector<int>& calls,
                         int total) {
  std::vector<std::vector<float>> rows(channels, std::vector<float>(len, -1.0f));
  std::vector<float*> block;
  for (auto& r : rows) block.push_back(r.data());
  std::vector<std::vector<float>> input(channels);
  for (int c = 0; c < channels; ++c)
    for (int t = 0; t < total; ++t) input[c].push_back(1000.0f * c + t);
  std::vector<Block> out;
  int fill = initialFill;
  int at = 0;
  for (size_t k = 0; at < total; ++k) {
    int n = calls[k % calls.size()];
    if (n > total - at) n = total - at;
    std::vector<const float*> in;
    for (auto& ch : input) in.push_back(ch.data() + at);
    w6common::feed_blocks(block.data(), channels, len, hop, fill, in.data(), n, [&] { out.push_back(rows); });
    at += n;
  }
  return out;
}

TEST(BlockFramerTest, BlocksDoNotDependOnTheCallSizes) {
  struct Case {
    const char* name;
    int len, hop;
  } cases[] = {{"overlapping", 8, 3}, {"hop equals length", 5, 5}, {"hop of one", 4, 1}};
  const std::vector<std::vector<int>> splits = {{1}, {2, 7}, {13}, {64}, {0, 5, 0, 3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const int total = 64;
    const std::vector<Block> whole = Frame(2, k.len, k.hop, 0, {total}, total);
    ASSERT_EQ(static_cast<int>(whole.size()), (total - k.len) / k.hop + 1);
    for (size_t b = 0; b < whole.size(); ++b)
      for (int c = 0; c < 2; ++c)
        for (int i = 0; i < k.len; ++i)
          ASSERT_EQ(whole[b][c][i], 1000.0f * c + static_cast<float>(b * k.hop + i)) << "block " << b;
    for (const auto& split : splits) {
      SCOPED_TRACE("first call " + std::to_string(split[0]));
      EXPECT_EQ(Frame(2, k.len, k.hop, 0, split, total), whole);
    }
  }
}

// A stream that starts with history already in the block (the resampler
// starts with its filter's length of zeros) emits its first block earlier.
TEST(BlockFramerTest, HeldSamplesCountTowardsTheFirstBlock) {
  const std::vector<Block> blocks = Frame(1, 6, 4, 2, {3}, 8);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0][0], (std::vector<float>{-1, -1, 0, 1, 2, 3}));
  EXPECT_EQ(blocks[1][0], (std::vector<float>{2, 3, 4, 5, 6, 7}));
}

}  // namespace
