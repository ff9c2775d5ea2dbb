// The byte FIFO keeps order across growth and never hands out more than it
// holds.
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/stage/common/w6mem_buff.h"

namespace {

std::vector<unsigned char> ramp(int n, int first) {
  std::vector<unsigned char> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(first + i);
  return v;
}

TEST(ByteFifo, KeepsUnreadBytesInOrderWhenItGrows) {
  w6mem_buff fifo;
  auto first = ramp(600, 0);
  auto second = ramp(1000, 600);
  ASSERT_EQ(0, fifo.put(first.data(), 600));
  std::vector<unsigned char> head(500);
  ASSERT_EQ(0, fifo.getdata(head.data(), 500));
  EXPECT_EQ(ramp(500, 0), head);
  ASSERT_EQ(0, fifo.put(second.data(), 1000));  // 600 + 1000 > 1000: grows
  EXPECT_EQ(1100, fifo.getdatalen());
  EXPECT_EQ(3200u, fifo.data.size());  // twice the write end, before compaction
  std::vector<unsigned char> rest(1100);
  fifo.getdata(rest.data(), 1100);
  std::vector<unsigned char> expected = ramp(100, 500);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(expected, rest);
  EXPECT_EQ(0, fifo.getdatalen());
}

TEST(ByteFifo, AnOversizedReadCopiesOnlyWhatIsThereAndEmpties) {
  w6mem_buff fifo;
  auto bytes = ramp(30, 7);
  fifo.put(bytes.data(), 30);
  std::vector<unsigned char> out(100, 0xEE);
  EXPECT_EQ(0, fifo.getdata(out.data(), 100));
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), out.begin()));
  EXPECT_EQ(0xEE, out[30]) << "wrote past the unread bytes";
  EXPECT_EQ(0, fifo.getdatalen());
  EXPECT_EQ(0, fifo.nRead);
  EXPECT_EQ(0, fifo.nWrite);

  fifo.put(bytes.data(), 30);
  fifo.reset();
  EXPECT_EQ(0, fifo.getdatalen());
}

TEST(ByteFifo, RefusesAGrowthBeyondAnInt) {
  w6mem_buff fifo;
  unsigned char byte = 1;
  fifo.put(&byte, 1);
  // Only the size is examined before the refusal; no bytes are read.
  EXPECT_EQ(-1, fifo.put(&byte, 0x7FFFFFF0));
  EXPECT_EQ(1, fifo.getdatalen());
}

}  // namespace
