#include "engine/feature/dither.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/core/util.h"

namespace __kestrel4__ {
namespace {

// The value z_randgauss() computes from its two uniforms.
float BoxMuller(float u1, float u2) {
  const float r = sqrtf(-2.0f * logf(u1));
  return static_cast<float>(static_cast<double>(r) * std::cos(2.0 * M_PI * u2));
}

uint32_t Bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

TEST(DitherTest, AddsTheSameDrawsAsOneGaussianCallPerSampleAndLeavesTheGeneratorThere) {
  // Lengths around the internal batch and the 400-sample frame; generator
  // states set through srand48 and through all 48 bits with seed48.
  struct Case {
    int n;
    bool fullSeed;
    uint32_t seed;
  };
  const Case cases[] = {{0, false, 1},    {1, false, 2},    {2, false, 3},     {255, false, 4}, {256, true, 5},
                        {257, true, 6},   {400, false, 7},  {400, true, 8},    {1000, true, 9}, {4097, false, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " seed " << c.seed << (c.fullSeed ? " (48 bits)" : ""));
    auto setSeed = [&] {
      if (c.fullSeed) {
        unsigned short s[3] = {static_cast<unsigned short>(c.seed * 40503u), static_cast<unsigned short>(c.seed * 7919u),
                               static_cast<unsigned short>(0xFFFF - c.seed)};
        seed48(s);
      } else {
        srand48(c.seed);
      }
    };
    std::vector<float> base(c.n);
    for (int j = 0; j < c.n; ++j) base[j] = static_cast<float>(j % 37) * 25.5f - 300.0f;

    setSeed();
    std::vector<float> expect = base;
    for (float& v : expect) v += z_randgauss();
    const long nextExpected = lrand48();

    setSeed();
    std::vector<float> got = base;
    z_add_dither(got.data(), c.n);
    EXPECT_EQ(lrand48(), nextExpected);
    for (int j = 0; j < c.n; ++j) ASSERT_EQ(Bits(got[j]), Bits(expect[j])) << "sample " << j;
  }
}

TEST(DitherTest, GaussianFromUniformsKeepsTheLibraryBitsAtEveryAngle) {
  // The angle's own cosine decides the sign and size of the draw: sweep the
  // whole range of u2, then the floats around the quarter turns, where the
  // cosine passes through zero or one and the product sits nearest a float
  // boundary; radii from zero (u1 = 1) to the largest (the smallest u1).
  const float radii[] = {1.0f, 0.999999940f, 0.5f, 0.1234567f, 1e-3f, 4.656613e-10f};
  std::vector<float> angles;
  for (uint32_t b = Bits(4.656613e-10f); b <= Bits(1.0f); b += 4099) {
    float v;
    std::memcpy(&v, &b, sizeof v);
    angles.push_back(v);
  }
  for (float quarter : {0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f, 1.0f}) {
    float v = quarter;
    for (int k = 0; k < 200; ++k) v = nextafterf(v, 0.0f);
    for (int k = 0; k < 400 && v <= 1.0f; ++k, v = nextafterf(v, 2.0f)) angles.push_back(v);
  }
  std::vector<float> u1(kDitherBatch), u2(kDitherBatch), out(kDitherBatch);
  for (float radius : radii) {
    SCOPED_TRACE(testing::Message() << "u1 " << radius);
    for (size_t start = 0; start < angles.size(); start += kDitherBatch) {
      const int n = static_cast<int>(std::min<size_t>(kDitherBatch, angles.size() - start));
      for (int j = 0; j < n; ++j) {
        u1[j] = radius;
        u2[j] = angles[start + j];
      }
      z_gauss_from_uniforms(u1.data(), u2.data(), n, out.data());
      for (int j = 0; j < n; ++j)
        ASSERT_EQ(Bits(out[j]), Bits(BoxMuller(u1[j], u2[j]))) << "u2 " << u2[j];
    }
  }
}

}  // namespace
}  // namespace __kestrel4__
