// Cost of the feature path: the streaming filter bank on 1920-sample blocks
// for 1, 4 and 8 channels, the whole chain (filter bank and the four
// filters) as the wake engine runs it, the dither draws on their own (and what its remaining library call
// costs), and
// the classifier's one-shot extractor. "rtf" is seconds of compute per
// second of audio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/core/util.h"
#include "engine/feature/dither.h"
#include "engine/feature/fea1.h"
#include "engine/feature/fea2.h"
#include "engine/feature/filter.h"
#include "fixtures/noise.h"

using namespace __kestrel4__;

namespace {

constexpr int kBlock = 1920;   // the pipeline's block: 12 frames
constexpr int kBlocks = 25;    // 3 s of audio per iteration
constexpr double kSeconds = kBlock * kBlocks / 16000.0;

using kestrel_fixtures::Noise;

void SetRtf(benchmark::State& state, double audioSecondsPerIteration) {
  state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * audioSecondsPerIteration,
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ContinueFb(benchmark::State& state) {
  const int C = static_cast<int>(state.range(0));
  ZFea2 fea(16000, 4, C);
  auto audio = Noise(C, kBlock * kBlocks);
  std::vector<const float*> ptr(C);
  for (auto _ : state) {
    for (int b = 0; b < kBlocks; ++b) {
      for (int c = 0; c < C; ++c) ptr[c] = audio[c].data() + b * kBlock;
      ZMat* out = nullptr;
      int frames = 0;
      fea.ContinueFb(ptr.data(), kBlock, out, frames);
      benchmark::DoNotOptimize(out->row[0][0]);
    }
  }
  SetRtf(state, kSeconds);
}
BENCHMARK(BM_ContinueFb)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_FeatureChain(benchmark::State& state) {
  const int C = static_cast<int>(state.range(0));
  ZFea2 fea(16000, 4, C);
  const int D = fea.GetFeaDim();
  ZFilter_Delt d1(-2, 2, D, 2 * D);
  ZFilter_Delt d2(-2, 2, 2 * D, 3 * D);
  ZFilter_Norm norm(-4, 7, 3 * D, 3 * D);
  ZFilter_Cmb cmb(-5, 5, 3 * D, 33 * D);
  ZFilter* chain[4] = {&d1, &d2, &norm, &cmb};
  auto audio = Noise(C, kBlock * kBlocks);
  std::vector<const float*> ptr(C);
  for (auto _ : state) {
    for (int b = 0; b < kBlocks; ++b) {
      for (int c = 0; c < C; ++c) ptr[c] = audio[c].data() + b * kBlock;
      ZMat* m = nullptr;
      int n = 0;
      fea.ContinueFb(ptr.data(), kBlock, m, n);
      for (ZFilter* f : chain) {
        if (n <= 0) break;
        f->FilterFea(m, n, m, n);
      }
      benchmark::DoNotOptimize(m->row[0][0]);
    }
  }
  SetRtf(state, kSeconds);
}
BENCHMARK(BM_FeatureChain)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

// The dither alone: one Gaussian draw per sample of every 25 ms frame,
// 400 draws per 10 ms of audio per channel. BM_DitherDraws makes them one
// z_randgauss() call at a time, BM_DitherFrames a frame at a time as the
// filter bank does (same bits).
void BM_DitherDraws(benchmark::State& state) {
  const int frames = kBlocks * 12;
  for (auto _ : state) {
    float s = 0.0f;
    for (int i = 0; i < frames * 400; ++i) s += z_randgauss();
    benchmark::DoNotOptimize(s);
  }
  SetRtf(state, kSeconds);
}
BENCHMARK(BM_DitherDraws)->Unit(benchmark::kMillisecond);

void BM_DitherFrames(benchmark::State& state) {
  const int frames = kBlocks * 12;
  std::vector<float> row(400, 0.0f);
  for (auto _ : state) {
    for (int f = 0; f < frames; ++f) z_add_dither(row.data(), 400);
    benchmark::DoNotOptimize(row[0]);
  }
  SetRtf(state, kSeconds);
}
BENCHMARK(BM_DitherFrames)->Unit(benchmark::kMillisecond);

// What the dither's one library call per sample still costs: the C
// library's logf on a frame of uniforms, against a branch-free logarithm the
// compiler can vectorise (exponent from the bits, a degree-8 polynomial of
// the mantissa; about 1e-7 relative, so not the library's bits). The
// difference is what giving up the library's last bit would save.
std::vector<float> Uniforms() {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> d(1e-9f, 1.0f);
  std::vector<float> u(400);
  for (float& v : u) v = d(rng);
  return u;
}

void BM_DitherLogLibrary(benchmark::State& state) {
  const int frames = kBlocks * 12;
  const std::vector<float> u = Uniforms();
  std::vector<float> r(400);
  for (auto _ : state) {
    for (int f = 0; f < frames; ++f) {
      for (int j = 0; j < 400; ++j) r[j] = logf(u[j]);
      benchmark::DoNotOptimize(r[0]);
      benchmark::ClobberMemory();
    }
  }
  SetRtf(state, kSeconds);
}
BENCHMARK(BM_DitherLogLibrary)->Unit(benchmark::kMillisecond);

inline float FastLog(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  // Mantissa in [sqrt(1/2), sqrt(2)), exponent to match.
  const uint32_t shifted = b - 0x3F3504F3u;
  const int e = static_cast<int32_t>(shifted) >> 23;
  const uint32_t mb = (shifted & 0x007FFFFFu) + 0x3F3504F3u;
  float m;
  std::memcpy(&m, &mb, sizeof m);
  const float t = m - 1.0f;
  const float p =
      t * (1.0f + t * (-0.5f + t * (0.33333328f + t * (-0.25000000f + t * (0.20001110f + t * (-0.16669087f +
                                                                          t * (0.14209700f + t * -0.12460170f)))))));
  return p + static_cast<float>(e) * 0.69314718f;
}

// Vectorised as the dither's own loops are (-O3, and AVX2 where the
// processor has it).
#if defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
__attribute__((optimize("O3"))) void FastLogFrame(const float* u, float* r, int n) {
  for (int j = 0; j < n; ++j) r[j] = FastLog(u[j]);
}

void BM_DitherLogVectorised(benchmark::State& state) {
  const int frames = kBlocks * 12;
  const std::vector<float> u = Uniforms();
  std::vector<float> r(400);
  for (auto _ : state) {
    for (int f = 0; f < frames; ++f) {
      FastLogFrame(u.data(), r.data(), 400);
      benchmark::DoNotOptimize(r[0]);
      benchmark::ClobberMemory();
    }
  }
  SetRtf(state, kSeconds);
}
BENCHMARK(BM_DitherLogVectorised)->Unit(benchmark::kMillisecond);

// The classifier's extractor on a 1.5 s segment.
void BM_ExtractFBank(benchmark::State& state) {
  const int n = 24000;
  ZFea1 fea(16000, 40);
  auto audio = Noise(1, n);
  for (auto _ : state) {
    ZMat* out = nullptr;
    fea.ExtractFBank(audio[0].data(), n, out);
    benchmark::DoNotOptimize(out->row[0][0]);
  }
  SetRtf(state, n / 16000.0);
}
BENCHMARK(BM_ExtractFBank)->Unit(benchmark::kMillisecond);

}  // namespace
