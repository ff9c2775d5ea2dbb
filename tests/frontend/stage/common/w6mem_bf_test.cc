// The beam wrapper: direction text, steering outcome, lists and growth.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/stage/common/w6mem_bf.h"
#include "tests/frontend/stage/common/mic_list.h"
#include "tests/platform/signals.h"

namespace {

using testing_support::MicList;

// Copies the bit pattern into a float with memcpy, which keeps clear of the aliasing rules a
// pointer cast would break.
float from_bits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Six microphones on a 4.63-cm circle, the first on the x axis; slot 6 holds
// an unlisted channel.
std::vector<float> circle_positions() {
  std::vector<float> p;
  for (int m = 0; m < 6; ++m) {
    // Microphone m sits at m·60° on the circle; for m = 1 that is x ≈ 0.0232 m, y ≈ 0.0401 m, z =
    // 0.
    const double a = 2.0 * testsig::kPi * m / 6.0;
    p.push_back(static_cast<float>(0.0463 * std::cos(a)));
    p.push_back(static_cast<float>(0.0463 * std::sin(a)));
    p.push_back(0.0f);
  }
  // A seventh position is appended so the array covers all 7 channels handed to w6mem_bf; none of
  // the lists in these tests names slot 6.
  p.insert(p.end(), {9.0f, 9.0f, 9.0f});
  return p;
}

TEST(BeamDirectionText, TruncatesBeforeWrapping) {
  struct Case {
    float azimuth;
    const char* text;
  };
  const float pi = from_bits(0x40490FDF);  // 3.1415937
  // Every case steers with elevation 0 and last argument 0 and compares the exact text getinfo_sl
  // returns, so each steer must replace the previous text.
  const Case cases[] = {
      {pi, "0.000000 0.000000"},       {2.0f * pi, "180.000000 0.000000"},
      {0.0f, "181.000000 0.000000"},   {-pi, "1.000000 0.000000"},
      {4.0f, "49.000000 0.000000"},
  };
  MicList list{0, 1};
  std::vector<float> pos = circle_positions(), del(7, 0.0f);
  w6mem_bf bf(7, pos.data(), del.data(), list.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.azimuth);
    bf.steer(c.azimuth, 0.0f, 0);
    EXPECT_EQ(std::string(c.text), bf.getinfo_sl());
  }
  // Here the text is parsed back with sscanf, so only the values count: azimuth 0 and elevation 30
  // within 1e-4.
  bf.steer(pi, pi / 6.0f, 1);
  float d = -1.0f, e = -1.0f;
  ASSERT_EQ(2, std::sscanf(bf.getinfo_sl(), "%f %f", &d, &e));
  EXPECT_EQ(0.0f, d);
  EXPECT_NEAR(30.0f, e, 1e-4f) << "elevation in degrees";
  bf.reset();
  EXPECT_EQ(0.0f, bf.fAzimuth);
  EXPECT_EQ(0.0f, bf.fElevation);
}

// A 3-kHz plane wave from `talker` radians (counter-clockwise from x),
// beamed with the steering the localiser would report for `look`.
double beam_gain_db(double talker, double look) {
  const int n = 3200;
  std::vector<float> pos = circle_positions(), del(7, 0.0f);
  std::vector<std::vector<float>> ch(7, std::vector<float>(n, 0.0f));
  for (int m = 0; m < 6; ++m) {
    // lead is the position projected on the talker direction over 343.3; it is added to the sample
    // time j/16000, so it is in seconds: m = 0, talker 0 gives 0.0463/343.3 ≈ 135 µs.
    const double lead = (pos[3 * m] * std::cos(talker) + pos[3 * m + 1] * std::sin(talker)) / 343.3;
    for (int j = 0; j < n; ++j) ch[m][j] = static_cast<float>(1000.0 * std::sin(2.0 * testsig::kPi * 3000.0 * (j / 16000.0 + lead)));
  }
  for (int j = 0; j < n; ++j) ch[6][j] = 1e6f;  // unlisted: must not leak in
  float* rows[7];
  for (int m = 0; m < 7; ++m) rows[m] = ch[m].data();
  MicList list{0, 1, 2, 3, 4, 5};
  w6mem_bf bf(7, pos.data(), del.data(), list.get());
  // steer receives look minus pi; under that offset a look equal to the talker must pass within 1
  // dB.
  bf.steer(static_cast<float>(look - testsig::kPi), 0.0f, 1);
  float* beam = nullptr;
  int count = 0;
  bf.process(rows, n, &beam, &count);
  EXPECT_EQ(n, count);
  // Only the second 1600 samples are measured; dividing by the input sine's RMS, 1000/√2 ≈ 707.1,
  // makes 0 dB mean the input level.
  return testsig::Db(testsig::Rms(beam + 1600, 1600) / (1000.0 / std::sqrt(2.0)));
}

TEST(Beam, PassesTheLookDirectionAndAttenuatesTheOpposite) {
  for (double talker : {0.3, 2.0, 4.5}) {
    SCOPED_TRACE(talker);
    EXPECT_NEAR(0.0, beam_gain_db(talker, talker), 1.0);
    EXPECT_LT(beam_gain_db(talker, talker + testsig::kPi), -3.0);
  }
}

TEST(Beam, WholeFramesOnlyAndSilenceWithoutMicrophones) {
  std::vector<float> pos = circle_positions(), del(7, 0.0f);
  std::vector<float> a(40000, 100.0f);
  float* rows[7] = {a.data(), a.data(), a.data(), a.data(), a.data(), a.data(), a.data()};
  MicList list{0, 3};
  w6mem_bf bf(7, pos.data(), del.data(), list.get());
  float* beam = nullptr;
  int count = 0;
  // 330 samples are not whole frames; 320 are expected out, the 10 left over not in this call.
  bf.process(rows, 330, &beam, &count);
  EXPECT_EQ(320, count) << "a partial frame reached the kit";
  bf.process(rows, 32000, &beam, &count);
  EXPECT_EQ(32000, count);
  // After 32000 samples the output buffer is expected to hold 64000 floats, twice the block.
  EXPECT_EQ(64000u, bf.output.size());

  MicList none{};
  w6mem_bf silent(7, pos.data(), del.data(), none.get());
  // With an empty list no beamformer handle is made, yet process must still deliver 160 zero
  // samples.
  EXPECT_EQ(0, silent.hBf);
  silent.process(rows, 160, &beam, &count);
  ASSERT_EQ(160, count);
  for (int j = 0; j < 160; ++j) ASSERT_EQ(0.0f, beam[j]);
}

}  // namespace
