// The detector's path step in its SIMD form against the portable one, bit for
// bit, on cell grids that hold every kind of cell the detector meets: empty
// cells, first-frame cells, ties between predecessors, scores at and below
// the no-path level, values that are not numbers, and subnormal sums.
#include "engine/vt/det_extend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace __kestrel4__ {
namespace {

const ZVtCell kEmpty{-2, -1e20f, -1e20f, -1e20f};

bool SameBits(const ZVtCell& a, const ZVtCell& b) { return std::memcmp(&a, &b, sizeof(ZVtCell)) == 0; }

// A grid of `states` x T cells drawn from a small pool of values, so that
// ties and repeated sums are common.
std::vector<ZVtCell> Grid(std::mt19937& rng, int states, int T) {
  const float pool[] = {0.0f, -0.0f, 1.5f, 2.25f, -3.0f, 7.0f, -1e20f, -2e20f, 1e-40f, -1e-40f,
                        std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 3.0f, 0.1f};
  std::uniform_int_distribution<int> pick(0, sizeof(pool) / sizeof(pool[0]) - 1), kind(0, 9);
  std::uniform_real_distribution<float> any(-50.0f, 50.0f);
  std::vector<ZVtCell> g(static_cast<size_t>(states) * T);
  for (ZVtCell& c : g) {
    const int k = kind(rng);
    if (k < 2) {
      c = kEmpty;
    } else if (k < 6) {
      c = ZVtCell{k == 2 ? -1 : static_cast<int>(rng() % 500), pool[pick(rng)], pool[pick(rng)], pool[pick(rng)]};
    } else {
      c = ZVtCell{static_cast<int>(rng() % 500), any(rng), any(rng), any(rng)};
    }
  }
  return g;
}

// The SIMD forms this machine runs, by the network path they go with.
std::vector<std::pair<const char*, ZVtExtendFn>> SimdForms() {
  std::vector<std::pair<const char*, ZVtExtendFn>> forms;
  for (ZTilePath p : {kTilePathSse2, kTilePathAvx2, kTilePathNeon})
    if (z_tile_path_available(p) && z_vt_extend_fn(p) != z_vt_extend_ref)
      forms.emplace_back(z_tile_path_name(p), z_vt_extend_fn(p));
  return forms;
}

TEST(DetExtend, SimdFormsMatchPortableBitForBit) {
  const auto forms = SimdForms();
  if (forms.empty()) GTEST_SKIP() << "no SIMD form of the path step on this machine";
  std::mt19937 rng(11);
  const int lengths[] = {1, 2, 4, 5, 8, 9, 12, 13, 16, 17, 30, 31};
  const float scores[] = {4.0f, -1e20f, std::numeric_limits<float>::quiet_NaN(), 1e-42f, -7.5f};
  int compared = 0;
  for (int T : lengths) {
    for (int nPrev = 0; nPrev <= 4; ++nPrev) {
      for (float o : scores) {
        for (int trial = 0; trial < 6; ++trial) {
          const int states = 5;
          std::vector<ZVtCell> Q = Grid(rng, states, T);
          std::vector<int> prev(static_cast<size_t>(nPrev) + 1);
          for (int& p : prev) p = static_cast<int>(rng() % states);
          const ZVtCell marker{123, 1.0f, 2.0f, 3.0f};
          std::vector<ZVtCell> a(static_cast<size_t>(T), marker);
          z_vt_extend_ref(Q.data(), prev.data(), nPrev, T, o, kEmpty, a.data());
          for (const auto& form : forms) {
            std::vector<ZVtCell> b(static_cast<size_t>(T), marker);
            form.second(Q.data(), prev.data(), nPrev, T, o, kEmpty, b.data());
            EXPECT_TRUE(SameBits(b[0], marker)) << form.first << ": the length-0 cell belongs to the caller";
            for (int k = 0; k < T; ++k) {
              ASSERT_TRUE(SameBits(a[k], b[k])) << form.first << " T " << T << " nPrev " << nPrev << " o " << o
                                                << " k " << k << ": from " << a[k].nFrom << "/" << b[k].nFrom
                                                << " avg " << a[k].fAvg << "/" << b[k].fAvg;
              ++compared;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(compared, 0);
}

// The portable form on a grid small enough to check by hand: the best live
// predecessor is continued (the first one on a tie), a path whose score is
// not above the no-path level is not.
TEST(DetExtend, PortableFormPicksBestLivePredecessor) {
  const int T = 3;
  // State 0 cells then state 1 cells; each state's cell k-1 feeds length k.
  std::vector<ZVtCell> Q = {
      {-1, 2.0f, 2.0f, 1.0f}, {0, 6.0f, 3.0f, 0.0f}, kEmpty,           // state 0
      {-1, 4.0f, 4.0f, -1.0f}, {-2, 9.0f, 9.0f, 9.0f}, kEmpty,         // state 1 (its length-2 cell is empty)
  };
  const int prev[] = {0, 1};
  std::vector<ZVtCell> R(T, kEmpty);
  z_vt_extend_ref(Q.data(), prev, 2, T, 1.0f, kEmpty, R.data());
  // Length 1: state 0 scores 3, state 1 scores 3: the tie keeps state 0.
  EXPECT_EQ(R[1].nFrom, 0);
  EXPECT_FLOAT_EQ(R[1].fSum, 3.0f);
  EXPECT_FLOAT_EQ(R[1].fAvg, 1.5f);
  EXPECT_FLOAT_EQ(R[1].fCarry, 1.0f);
  // Length 2: only state 0's cell is live.
  EXPECT_EQ(R[2].nFrom, 1);
  EXPECT_FLOAT_EQ(R[2].fSum, 7.0f);
  EXPECT_FLOAT_EQ(R[2].fAvg, 7.0f / 3.0f);

  Q[0].fAvg = Q[3].fAvg = -1e20f;
  Q[0].fCarry = Q[3].fCarry = 0.0f;
  z_vt_extend_ref(Q.data(), prev, 2, T, 1.0f, kEmpty, R.data());
  EXPECT_EQ(R[1].nFrom, kEmpty.nFrom) << "a path at the no-path level is not continued";
}

}  // namespace
}  // namespace __kestrel4__
