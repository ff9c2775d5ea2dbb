#include "engine/core/grow.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

namespace __kestrel4__ {
namespace {

using Buf = std::unique_ptr<std::vector<int>>;

TEST(GrowTest, DoublesOnlyWhenACallNeedsMoreAndNeverShrinks) {
  // Needs of successive calls, and the capacity after each: the buffer is
  // rebuilt at 3 (to 6) and at 7 (to 14) only.
  struct Step {
    int need, capacity, result;
  };
  const Step steps[] = {{3, 6, 1}, {2, 6, 0}, {6, 6, 0}, {7, 14, 1}, {1, 14, 0}, {14, 14, 0}, {0, 14, 0}};
  Buf buf;
  int capacity = 0, makes = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE("need " + std::to_string(s.need));
    const int r = z_grow(buf, capacity, s.need, [&](int n) {
      ++makes;
      return Buf(new std::vector<int>(n));
    });
    EXPECT_EQ(r, s.result);
    EXPECT_EQ(capacity, s.capacity);
    ASSERT_TRUE(buf);
    EXPECT_EQ(static_cast<int>(buf->size()), s.capacity);
  }
  EXPECT_EQ(makes, 2);
}

TEST(GrowTest, OwnRulesKeptContentAndFailures) {
  Buf buf(new std::vector<int>{1, 2, 3});
  int capacity = 3;
  // An exact rule (the whole-segment evaluation's), carrying the contents.
  auto keep = [](const Buf& old, Buf& grown) {
    if (old) std::copy(old->begin(), old->end(), grown->begin());
  };
  EXPECT_EQ(z_grow(buf, capacity, 5, 5, [](int n) { return Buf(new std::vector<int>(n)); }, keep), 1);
  EXPECT_EQ(capacity, 5);
  EXPECT_EQ(*buf, (std::vector<int>{1, 2, 3, 0, 0}));
  // A target below the need is raised to the need.
  EXPECT_EQ(z_grow(buf, capacity, 8, 4, [](int n) { return Buf(new std::vector<int>(n)); }), 1);
  EXPECT_EQ(capacity, 8);
  // A failed allocation leaves the buffer and its capacity as they were.
  std::vector<int>* before = buf.get();
  EXPECT_EQ(z_grow(buf, capacity, 20, [](int) { return Buf(); }), -1);
  EXPECT_EQ(buf.get(), before);
  EXPECT_EQ(capacity, 8);
}

TEST(GrowTest, DoublingSaturates) {
  EXPECT_EQ(z_grow_double(0), 1);
  EXPECT_EQ(z_grow_double(-5), 1);
  EXPECT_EQ(z_grow_double(7), 14);
  EXPECT_EQ(z_grow_double(INT_MAX / 2), INT_MAX / 2 * 2);
  EXPECT_EQ(z_grow_double(INT_MAX / 2 + 1), INT_MAX);
  EXPECT_EQ(z_grow_double(INT_MAX), INT_MAX);
}

}  // namespace
}  // namespace __kestrel4__
