// Interleaved bytes to planar slots and back, on the front end's scale.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/stage/common/w6mem_i.h"
#include "frontend/stage/common/w6mem_o.h"
#include "tests/frontend/stage/common/mic_list.h"

namespace {

using testing_support::MicList;

// Low 32 bits of each value, little-endian; negatives wrap through uint32_t, so le32({-1}) is FF
// FF FF FF and le32({1024}) is 00 04 00 00.
std::vector<uint8_t> le32(std::initializer_list<int64_t> values) {
  std::vector<uint8_t> out;
  for (int64_t v : values) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(u >> (8 * b)));
  }
  return out;
}

// Returns slot 0's first sample; -1e30 comes back when the count isn't 1, so a failed check never
// reads an empty slot.
float convert_one(int type, const std::vector<uint8_t>& bytes) {
  MicList list{0};
  w6mem_i in(1, type, list.get());
  float** slots = nullptr;
  int n = -1;
  EXPECT_EQ(0, in.process(bytes.data(), static_cast<int>(bytes.size()), &slots, &n));
  EXPECT_EQ(1, n);
  return n == 1 ? slots[0][0] : -1e30f;
}

TEST(InputConverter, MapsEveryTypeOntoTheFrontEndScale) {
  struct Case {
    const char* what;
    int type;
    std::vector<uint8_t> bytes;
    float expected;
  };
  const float one = 1.0f;
  std::vector<uint8_t> floatBytes(4);
  std::memcpy(floatBytes.data(), &one, 4);
  // 24-bit values are scaled by 1/4 (0x000001 → 0.25, 8388607 → 2097151.75) and 32-bit ones by
  // 1/1024 (1024 → 1), both reaching full scale 2^21; 0x7FFFFFFF becomes the float 2147483648
  // before scaling, hence exactly 2097152.
  const Case cases[] = {
      {"pcm24 most negative", in_pcm24, {0x00, 0x00, 0x80}, -2097152.0f},
      {"pcm24 most positive", in_pcm24, {0xFF, 0xFF, 0x7F}, 2097151.75f},
      {"pcm24 smallest step", in_pcm24, {0x01, 0x00, 0x00}, 0.25f},
      {"pcm24 minus one", in_pcm24, {0xFF, 0xFF, 0xFF}, -0.25f},
      {"pcm32 1024", in_pcm32, le32({1024}), 1.0f},
      {"pcm32 max rounds to 2^31 first", in_pcm32, le32({0x7FFFFFFF}), 2097152.0f},
      {"pcm32 min", in_pcm32, le32({INT32_MIN}), -2097152.0f},
      {"pcm32 low 24 bits max", in_pcm32_low24, le32({8388607}), 2097151.75f},
      {"float unchanged", in_float, floatBytes, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, convert_one(c.type, c.bytes));
  }
}

TEST(InputConverter, FillsListedSlotsInListOrderAndIgnoresAPartialFrame) {
  // 4 channels of 4 bytes: 100 bytes hold 6 whole instants and 4 spare bytes.
  MicList list{3, 0, 2, 1};
  std::vector<uint8_t> bytes;
  for (int j = 0; j < 6; ++j)
    for (int i = 0; i < 4; ++i) {
      // Instant j, interleaved position i carries 1024·(100j + i), which converts to 100j + i, so
      // each value shows its origin: j = 2, i = 3 gives 203.
      auto b = le32({1024 * (100 * j + i)});
      bytes.insert(bytes.end(), b.begin(), b.end());
    }
  auto spare = le32({1024 * 9999});
  bytes.insert(bytes.end(), spare.begin(), spare.end());
  ASSERT_EQ(100u, bytes.size());

  // Five slots but four listed, so slot 4 must stay at 0.
  w6mem_i in(5, in_pcm32, list.get());
  float** slots = nullptr;
  int n = 0;
  in.process(bytes.data(), 100, &slots, &n);
  ASSERT_EQ(6, n);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_EQ(static_cast<float>(100 * j + i), slots[list.ids[i]][j]) << i << "," << j;
  for (int j = 0; j < 6; ++j) EXPECT_EQ(0.0f, slots[4][j]) << "an unlisted slot was written";
}

TEST(InputConverter, GrowsForALongBlockAndIgnoresAnUnknownType) {
  MicList list{0};
  w6mem_i in(1, in_float, list.get());
  std::vector<float> big(40000, 3.0f);
  float** slots = nullptr;
  int n = 0;
  // 160000 bytes are 40000 floats; capacity is then expected at 80000, twice the block.
  in.process(reinterpret_cast<const uint8_t*>(big.data()), 160000, &slots, &n);
  EXPECT_EQ(40000, n);
  EXPECT_EQ(3.0f, slots[0][39999]);
  EXPECT_EQ(80000, in.slots.Capacity());

  // Type 9 matches no input type, so process must leave both outputs as they were.
  w6mem_i odd(1, 9, list.get());
  float** untouched = nullptr;
  int m = -7;
  odd.process(reinterpret_cast<const uint8_t*>(big.data()), 16, &untouched, &m);
  EXPECT_EQ(nullptr, untouched);
  EXPECT_EQ(-7, m);
}

TEST(OutputConverter, InterleavesListedSlotsPerType) {
  // Each instant writes slot 2 then slot 0, so outputs alternate s2[j], s0[j].
  MicList list{2, 0};
  std::vector<float> s0 = {-3.7f, 3e10f, 1.5f};
  std::vector<float> s1 = {0, 0, 0};
  std::vector<float> s2 = {40000.0f, -3e10f, -70000.0f};
  float* slots[3] = {s0.data(), s1.data(), s2.data()};

  uint8_t* bytes = nullptr;
  int count = 0;
  w6mem_o o16(3, out_pcm16, list.get());
  o16.process(slots, 3, &bytes, &count);
  ASSERT_EQ(12, count);
  std::vector<int16_t> v16(6);
  std::memcpy(v16.data(), bytes, 12);
  // Low 16 bits without saturation: 40000 wraps to -25536.
  EXPECT_EQ((std::vector<int16_t>{-25536, -3, 0, -1, static_cast<int16_t>(-70000), 1}), v16);

  w6mem_o o32(3, out_pcm32, list.get());
  o32.process(slots, 3, &bytes, &count);
  ASSERT_EQ(24, count);
  std::vector<int32_t> v32(6);
  std::memcpy(v32.data(), bytes, 24);
  // Here 3e10 saturates to INT32_MAX and −3e10 to INT32_MIN, while −3.7 gives −3 and 1.5 gives 1,
  // toward zero.
  EXPECT_EQ((std::vector<int32_t>{40000, -3, INT32_MIN, INT32_MAX, -70000, 1}), v32);

  w6mem_o of(3, out_float, list.get());
  of.process(slots, 3, &bytes, &count);
  ASSERT_EQ(24, count);
  std::vector<float> vf(6);
  std::memcpy(vf.data(), bytes, 24);
  EXPECT_EQ((std::vector<float>{40000.0f, -3.7f, -3e10f, 3e10f, -70000.0f, 1.5f}), vf);

  w6mem_o other(3, 7, list.get());  // any other type writes 16 bits
  // One instant of 2 listed channels at 2 bytes each makes 4 bytes.
  other.process(slots, 1, &bytes, &count);
  EXPECT_EQ(4, count);
}

TEST(OutputConverter, GrowsBeyondItsInitialSecondOfAudio) {
  MicList list{0};
  std::vector<float> s(20000, 2.0f);
  float* slots[1] = {s.data()};
  w6mem_o o(1, out_pcm16, list.get());
  EXPECT_EQ(32000u, o.buffer.size());
  uint8_t* bytes = nullptr;
  int count = 0;
  // 20000 samples need 40000 bytes, more than the initial 32000; the buffer is expected at 80000,
  // twice the need, the last sample at bytes 39998–39999.
  o.process(slots, 20000, &bytes, &count);
  EXPECT_EQ(40000, count);
  EXPECT_EQ(80000u, o.buffer.size());
  int16_t last = 0;
  std::memcpy(&last, bytes + 39998, 2);
  EXPECT_EQ(2, last);
}

}  // namespace
