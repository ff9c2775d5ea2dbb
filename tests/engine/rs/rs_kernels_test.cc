// The converter's sums on every processor path: each path against the
// portable reference on random shapes, and whole conversions against the
// tiled matrix x vector product of the branch matrix with every block's
// window (the form the converter used before its lanes ran over blocks),
// bit for bit, and NaN wherever that product gives NaN.
#include "engine/rs/rs_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/core/handle.h"
#include "engine/core/mat.h"
#include "engine/core/tiled.h"
#include "engine/rs/rs_mem.h"
#include "include/kestrel.h"

namespace __kestrel4__ {
namespace {

uint32_t Bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

std::vector<ZTilePath> Paths() {
  std::vector<ZTilePath> paths;
  for (int p = 0; p < kTilePathCount; ++p) {
    const ZTilePath path = static_cast<ZTilePath>(p);
    if (z_tile_path_available(path) && z_rs_kernels(path) != nullptr) {
      paths.push_back(path);
    } else {
      std::printf("path %s: not on this processor or build, skipped\n", z_tile_path_name(path));
    }
  }
  return paths;
}

TEST(RsKernelsTest, EveryPathGivesTheReferenceBits) {
  // Lane counts below, at and past each path's groups (4 or 8 lanes a
  // register, up to eight registers),
  // tap counts from none to a long filter, offsets spread over a buffer.
  const unsigned seed = 77;
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-3.0f, 3.0f);
  std::vector<float> poly(20000);
  for (float& v : poly) v = d(gen);
  const int laneCounts[] = {1, 3, 4, 7, 8, 9, 31, 32, 33, 63, 64, 65, 100, 400, 401};
  const int tapCounts[] = {0, 1, 5, 125, 136};
  for (ZTilePath path : Paths()) {
    const ZRsKernels* k = z_rs_kernels(path);
    for (int lanes : laneCounts) {
      for (int taps : tapCounts) {
        SCOPED_TRACE(testing::Message() << k->name << " lanes " << lanes << " taps " << taps << " seed " << seed);
        std::vector<float> coef(taps);
        std::vector<int> offsets(taps);
        for (int t = 0; t < taps; ++t) {
          coef[t] = d(gen);
          offsets[t] = static_cast<int>(gen() % (poly.size() - lanes));
        }
        std::vector<float> want(lanes, -1.0f), got(lanes, -2.0f);
        kRsKernelsRef.phaseSum(coef.data(), offsets.data(), taps, poly.data(), lanes, want.data());
        k->phaseSum(coef.data(), offsets.data(), taps, poly.data(), lanes, got.data());
        for (int n = 0; n < lanes; ++n) ASSERT_EQ(Bits(got[n]), Bits(want[n])) << "lane " << n;
      }
    }
  }
}

TEST(RsKernelsTest, EveryPathSplitsAndMergesLikeTheReference) {
  // Polyphase splits for M with and without whole groups of four, inputs
  // that end inside a block, and one infinity or NaN at a time (anywhere it
  // must be reported, and nowhere when it sits past the input); merges of L
  // rows with and without whole groups of four.
  const unsigned seed = 5;
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-100.0f, 100.0f);
  struct Split {
    int M, blocks, n, specialAt;  // specialAt < 0: none
  };
  const Split splits[] = {{12, 52, 604, -1}, {12, 52, 604, 0},  {12, 52, 604, 603}, {12, 52, 500, 550},
                          {8, 30, 203, 101}, {2, 17, 33, -1},   {441, 9, 3800, 3799}, {4, 3, 12, 5}};
  for (ZTilePath path : Paths()) {
    const ZRsKernels* k = z_rs_kernels(path);
    for (const Split& c : splits) {
      SCOPED_TRACE(testing::Message() << k->name << " split M " << c.M << " blocks " << c.blocks << " n " << c.n
                                      << " special at " << c.specialAt << " seed " << seed);
      std::vector<float> src(c.blocks * c.M + 8);
      for (float& v : src) v = d(gen);
      if (c.specialAt >= 0) src[c.specialAt] = (c.specialAt % 2) != 0 ? std::numeric_limits<float>::quiet_NaN()
                                                                        : -std::numeric_limits<float>::infinity();
      const int stride = c.blocks + 3;
      std::vector<float> want(c.M * stride, 7.0f), got(c.M * stride, 7.0f);
      const bool wantSpecial = kRsKernelsRef.split(src.data(), c.n, c.M, c.blocks, stride, want.data());
      EXPECT_EQ(wantSpecial, c.specialAt >= 0 && c.specialAt < c.n);
      EXPECT_EQ(k->split(src.data(), c.n, c.M, c.blocks, stride, got.data()), wantSpecial);
      for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(Bits(got[i]), Bits(want[i])) << "cell " << i;
    }
    for (int L : {4, 8, 12, 3, 441}) {
      for (int blocks : {1, 4, 7, 40}) {
        SCOPED_TRACE(testing::Message() << k->name << " merge L " << L << " blocks " << blocks);
        const int stride = blocks + 1;
        std::vector<float> rows(L * stride);
        for (float& v : rows) v = d(gen);
        std::vector<float> want(L * blocks), got(L * blocks);
        kRsKernelsRef.merge(rows.data(), stride, L, blocks, want.data());
        k->merge(rows.data(), stride, L, blocks, got.data());
        for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(Bits(got[i]), Bits(want[i])) << "cell " << i;
      }
    }
  }
}

// Every output of a whole conversion as the tiled product of the branch
// matrix with the block's window computes it: the stream starts with T - 1
// zeros of history, block j's window is its samples j*M .. j*M + M + T - 2.
std::vector<std::vector<float>> TiledProduct(const ZRsMem& rs, const std::vector<std::vector<float>>& in, int blocks) {
  const ZTilePath before = z_tile_path();
  z_tile_force_path(kTilePathRef);
  const int cols = rs.A->cols;
  ZMat_Neon tiled(rs.L, cols, false);
  tiled.CopyFrom(rs.A);
  ZVec window(cols), y(rs.L);
  std::vector<std::vector<float>> out(in.size());
  for (size_t c = 0; c < in.size(); ++c) {
    std::vector<float> x(rs.T - 1, 0.0f);
    x.insert(x.end(), in[c].begin(), in[c].end());
    for (int j = 0; j < blocks; ++j) {
      std::memcpy(window.data, x.data() + static_cast<size_t>(j) * rs.M, sizeof(float) * cols);
      y.Clean();
      y.Add_aAX_NENO(&tiled, &window);
      out[c].insert(out[c].end(), y.data, y.data + rs.L);
    }
  }
  z_tile_force_path(before);
  return out;
}

TEST(RsKernelsTest, ConversionsGiveTheTiledProductBitsOnEveryPath) {
  struct Case {
    int channels, inRate, outRate, batch;
    bool special;  // an infinity and a NaN in the second half
  };
  const Case cases[] = {{10, 48000, 16000, 160, false}, {1, 48000, 16000, 160, false}, {3, 16000, 8000, 80, false},
                        {2, 8000, 16000, 160, false},   {2, 44100, 16000, 160, false}, {4, 48000, 16000, 160, true},
                        {1, 16000, 48000, 160, true}};
  const ZTilePath before = z_tile_path();
  for (ZTilePath path : Paths()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << z_tile_path_name(path) << ": " << c.channels << " channels " << c.inRate
                                      << " -> " << c.outRate << " batch " << c.batch
                                      << (c.special ? " with inf and NaN" : ""));
      ASSERT_TRUE(z_tile_force_path(path));
      const int64_t h = w6_rs_create(c.channels, c.inRate, c.outRate, c.batch);
      ASSERT_NE(h, 0);
      ZRsMem* rs = z_from_handle<ZRsMem>(h);
      const int samples = 3 * rs->B * rs->M + 17;
      std::mt19937 gen(c.inRate + c.channels);
      std::uniform_real_distribution<float> d(-20000.0f, 20000.0f);
      std::vector<std::vector<float>> in(c.channels, std::vector<float>(samples));
      for (auto& ch : in)
        for (float& v : ch) v = d(gen);
      if (c.special) {
        in[0][samples / 2] = std::numeric_limits<float>::infinity();
        in[c.channels - 1][samples / 2 + 40] = std::numeric_limits<float>::quiet_NaN();
      }
      std::vector<std::vector<float>> got(c.channels);
      std::vector<const float*> p(c.channels);
      for (int pos = 0; pos < samples;) {
        const int n = std::min(samples - pos, 701);
        for (int ch = 0; ch < c.channels; ++ch) p[ch] = in[ch].data() + pos;
        float** rows = nullptr;
        int count = 0;
        ASSERT_EQ(w6_rs_process_float(h, p.data(), n, &rows, &count), 0);
        for (int ch = 0; ch < c.channels; ++ch) got[ch].insert(got[ch].end(), rows[ch], rows[ch] + count);
        pos += n;
      }
      const int blocks = static_cast<int>(got[0].size()) / rs->L;
      ASSERT_GE(blocks, 3 * rs->B);
      const auto want = TiledProduct(*rs, in, blocks);
      int nans = 0;
      for (int ch = 0; ch < c.channels; ++ch) {
        for (size_t k = 0; k < got[ch].size(); ++k) {
          // Which NaN survives a sum of two (the input's, or the one an
          // infinity times a zero cell makes) is the compiler's choice of
          // operand order in either form; any NaN stands for any other.
          if (std::isnan(want[ch][k])) {
            ASSERT_TRUE(std::isnan(got[ch][k])) << "channel " << ch << " output " << k;
            ++nans;
          } else {
            ASSERT_EQ(Bits(got[ch][k]), Bits(want[ch][k])) << "channel " << ch << " output " << k;
          }
        }
      }
      // A full product spreads NaN over every output whose window holds the
      // special values, zero cells included.
      if (c.special) {
        EXPECT_GT(nans, 0);
      }
      w6_rs_free(h);
    }
  }
  z_tile_force_path(before);
}

}  // namespace
}  // namespace __kestrel4__
