// Throughput of the network products on the shapes of a realistic acoustic
// model (957 -> 512 -> 512 -> 512 -> 5191):
// - the block product on 4 frames with the weights as panels (what the
//   layers run, Add_aAB_Panel) and in the tiled form (Add_aAB_NEON), for
//   every tile path this processor offers, next to BLIS's cblas_sgemm;
// - the one-frame product (Add_aATX_Panel, Add_aAX_NENO), next to
//   cblas_sgemv;
// - the four block products of the model back to back, panels, tiled and
//   BLIS (14.7 MB of weights: more than the core's L2, so they come from
//   L3), and the floor of that: streaming the same bytes from L3 once;
// - one 4-frame block (12 input frames with skip 3) and one single frame of
//   the whole model through Nnet_Memory_Batch;
// - the block's log-softmax in its fixed order, next to an order that would
//   change the bits (what keeping them costs).
// The PyTorch figure for the same block comes from torch_block.py beside
// this file; ratios.py runs both and prints the ratios of one run.
// Counters: GFLOP/s (2 * rows * inputs * outputs per product), GB/s of
// weights read.
#include <benchmark/benchmark.h>
#include <cblas.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench/support/stream.h"
#include "engine/core/panel.h"
#include "engine/core/tiled.h"
#include "engine/nnet/activation.h"
#include "engine/nnet/affine.h"
#include "engine/nnet/nnet.h"
#include "engine/nnet/nnet_memory.h"

namespace {

using namespace __kestrel4__;

struct Shape {
  int in, out;
};
constexpr Shape kShapes[] = {{957, 512}, {512, 512}, {512, 5191}};
constexpr int kFrames = 4;

void Fill(ZMat* m, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-0.1f, 0.1f);
  for (int i = 0; i < m->rows; ++i)
    for (int j = 0; j < m->cols; ++j) m->row[i][j] = u(rng);
}

void SetFlops(benchmark::State& state, double flopsPerIteration) {
  state.counters["GFLOP/s"] =
      benchmark::Counter(flopsPerIteration * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

// Runs the body with the given tile path; skips paths the processor lacks.
template <typename F>
void WithPath(benchmark::State& state, ZTilePath path, F body) {
  if (!z_tile_path_available(path)) {
    state.SkipWithError("path not offered by this processor");
    return;
  }
  const ZTilePath saved = z_tile_path();
  z_tile_force_path(path);
  state.SetLabel(z_tile_path_name(path));
  body();
  z_tile_force_path(saved);
}

// Args: shape index, tile path (-1: the path chosen at run time).
void BM_Tiled_AB(benchmark::State& state) {
  const Shape s = kShapes[state.range(0)];
  const ZTilePath path = state.range(1) < 0 ? z_tile_path() : static_cast<ZTilePath>(state.range(1));
  ZMat x(kFrames, s.in), wt(s.in, s.out);
  Fill(&x, 1);
  Fill(&wt, 2);
  ZMat_Neon X(kFrames, s.in, false), WT(s.in, s.out, false), Y(kFrames, s.out, false);
  X.CopyFrom(&x);
  WT.CopyFrom(&wt);
  WithPath(state, path, [&] {
    for (auto _ : state) {
      Y.Clean();
      Y.Add_aAB_NEON(&X, &WT);
      benchmark::DoNotOptimize(Y.blocks[0][0]);
    }
  });
  SetFlops(state, 2.0 * kFrames * s.in * s.out);
}

void BM_Panel_AB(benchmark::State& state) {
  const Shape s = kShapes[state.range(0)];
  const ZTilePath path = state.range(1) < 0 ? z_tile_path() : static_cast<ZTilePath>(state.range(1));
  ZMat x(kFrames, s.in), wt(s.in, s.out);
  Fill(&x, 1);
  Fill(&wt, 2);
  ZMat_Neon X(kFrames, s.in, false), Y(kFrames, s.out, false);
  ZMat_Panel P(s.in, s.out);
  X.CopyFrom(&x);
  P.CopyFrom(&wt);
  WithPath(state, path, [&] {
    for (auto _ : state) {
      Y.Clean();
      Y.Add_aAB_Panel(&X, &P);
      benchmark::DoNotOptimize(Y.blocks[0][0]);
    }
  });
  SetFlops(state, 2.0 * kFrames * s.in * s.out);
}

void BM_Blis_sgemm(benchmark::State& state) {
  const Shape s = kShapes[state.range(0)];
  ZMat x(kFrames, s.in), wt(s.in, s.out), y(kFrames, s.out);
  Fill(&x, 1);
  Fill(&wt, 2);
  for (auto _ : state) {
    y.Clean();
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, kFrames, s.out, s.in, 1.0f, x.row[0], x.stride,
                wt.row[0], wt.stride, 1.0f, y.row[0], y.stride);
    benchmark::DoNotOptimize(y.row[0][0]);
  }
  SetFlops(state, 2.0 * kFrames * s.in * s.out);
}

void BM_Tiled_AX(benchmark::State& state) {
  const Shape s = kShapes[state.range(0)];
  const ZTilePath path = state.range(1) < 0 ? z_tile_path() : static_cast<ZTilePath>(state.range(1));
  ZMat w(s.out, s.in);
  Fill(&w, 3);
  ZMat_Neon W(s.out, s.in, false);
  W.CopyFrom(&w);
  ZVec x(s.in), y(s.out);
  for (int i = 0; i < s.in; ++i) x.data[i] = 0.01f * (i % 17);
  WithPath(state, path, [&] {
    for (auto _ : state) {
      y.Clean();
      y.Add_aAX_NENO(&W, &x);
      benchmark::DoNotOptimize(y.data[0]);
    }
  });
  SetFlops(state, 2.0 * s.in * s.out);
}

void BM_Panel_ATX(benchmark::State& state) {
  const Shape s = kShapes[state.range(0)];
  const ZTilePath path = state.range(1) < 0 ? z_tile_path() : static_cast<ZTilePath>(state.range(1));
  ZMat w(s.out, s.in);
  Fill(&w, 3);
  ZMat_Panel P(s.in, s.out);
  P.CopyFromT(&w);
  ZVec x(s.in), y(s.out);
  for (int i = 0; i < s.in; ++i) x.data[i] = 0.01f * (i % 17);
  WithPath(state, path, [&] {
    for (auto _ : state) {
      y.Clean();
      y.Add_aATX_Panel(&P, &x);
      benchmark::DoNotOptimize(y.data[0]);
    }
  });
  SetFlops(state, 2.0 * s.in * s.out);
}

void BM_Blis_sgemv(benchmark::State& state) {
  const Shape s = kShapes[state.range(0)];
  ZMat w(s.out, s.in);
  Fill(&w, 3);
  ZVec x(s.in), y(s.out);
  for (int i = 0; i < s.in; ++i) x.data[i] = 0.01f * (i % 17);
  for (auto _ : state) {
    y.Clean();
    cblas_sgemv(CblasRowMajor, CblasNoTrans, s.out, s.in, 1.0f, w.row[0], w.stride, x.data, 1, 1.0f, y.data, 1);
    benchmark::DoNotOptimize(y.data[0]);
  }
  SetFlops(state, 2.0 * s.in * s.out);
}

// The acoustic model: affine + sigmoid hidden layers, affine + log-softmax
// output, built in memory.
std::unique_ptr<Nnet> AcousticModel() {
  std::unique_ptr<Nnet> net(new Nnet());
  const int dims[] = {957, 512, 512, 512, 5191};
  for (int k = 0; k < 4; ++k) {
    auto* a = new Nnet_AffineTransform(dims[k], dims[k + 1]);
    ZMat w(dims[k + 1], dims[k]);
    Fill(&w, 10 + k);
    ZVec b(dims[k + 1]);
    a->SetParams(&w, &b);
    net->AddComponent(a);
    if (k < 3)
      net->AddComponent(new Nnet_Sigmoid(dims[k + 1]));
    else
      net->AddComponent(new Nnet_SoftMax(dims[k + 1]));
  }
  return net;
}

double ModelFlops() { return 2.0 * (957.0 * 512 + 512.0 * 512 * 2 + 512.0 * 5191); }
double ModelWeightBytes() { return 4.0 * (957.0 * 512 + 512.0 * 512 * 2 + 512.0 * 5191); }

void SetWeightRate(benchmark::State& state) {
  state.counters["GB/s"] = benchmark::Counter(ModelWeightBytes() * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

// Arg: frames per call, 12 (one block of 4 evaluations) or 3 (one
// evaluation on the one-frame path).
void BM_Model_Batch(benchmark::State& state) {
  ZMat::InitQuickExp();
  std::unique_ptr<Nnet> net = AcousticModel();
  const int n = static_cast<int>(state.range(0));
  ZMat feats(n, 957);
  Fill(&feats, 20);
  Nnet_Memory_Batch mem(net.get(), 4, 3);
  ZMat* out = nullptr;
  int count = 0;
  state.SetLabel(z_tile_path_name(z_tile_path()));
  for (auto _ : state) {
    mem.GetOutPut(&feats, n, out, count);
    benchmark::DoNotOptimize(out->row[0][0]);
  }
  SetFlops(state, ModelFlops() * (n / 3));
}

// The four products of one 4-frame block of the model back to back (14.7 MB
// of weights, more than stays cached between blocks), tiled and BLIS.
void BM_Model_Products_Tiled(benchmark::State& state) {
  const int dims[] = {957, 512, 512, 512, 5191};
  std::vector<std::unique_ptr<ZMat_Neon>> W, Y;
  std::vector<std::unique_ptr<ZMat_Neon>> X;
  for (int k = 0; k < 4; ++k) {
    ZMat w(dims[k], dims[k + 1]), x(kFrames, dims[k]);
    Fill(&w, 30 + k);
    Fill(&x, 40 + k);
    W.emplace_back(new ZMat_Neon(dims[k], dims[k + 1], false));
    W.back()->CopyFrom(&w);
    X.emplace_back(new ZMat_Neon(kFrames, dims[k], false));
    X.back()->CopyFrom(&x);
    Y.emplace_back(new ZMat_Neon(kFrames, dims[k + 1], false));
  }
  state.SetLabel(z_tile_path_name(z_tile_path()));
  for (auto _ : state) {
    for (int k = 0; k < 4; ++k) {
      Y[k]->Clean();
      Y[k]->Add_aAB_NEON(X[k].get(), W[k].get());
    }
    benchmark::DoNotOptimize(Y[3]->blocks[0][0]);
  }
  SetFlops(state, ModelFlops() * kFrames);
  SetWeightRate(state);
}

// Arg: tile path (-1: the path chosen at run time).
void BM_Model_Products_Panel(benchmark::State& state) {
  const ZTilePath path = state.range(0) < 0 ? z_tile_path() : static_cast<ZTilePath>(state.range(0));
  const int dims[] = {957, 512, 512, 512, 5191};
  std::vector<std::unique_ptr<ZMat_Panel>> W;
  std::vector<std::unique_ptr<ZMat_Neon>> X, Y;
  for (int k = 0; k < 4; ++k) {
    ZMat w(dims[k], dims[k + 1]), x(kFrames, dims[k]);
    Fill(&w, 30 + k);
    Fill(&x, 40 + k);
    W.emplace_back(new ZMat_Panel(dims[k], dims[k + 1]));
    W.back()->CopyFrom(&w);
    X.emplace_back(new ZMat_Neon(kFrames, dims[k], false));
    X.back()->CopyFrom(&x);
    Y.emplace_back(new ZMat_Neon(kFrames, dims[k + 1], false));
  }
  WithPath(state, path, [&] {
    for (auto _ : state) {
      for (int k = 0; k < 4; ++k) {
        Y[k]->Clean();
        Y[k]->Add_aAB_Panel(X[k].get(), W[k].get());
      }
      benchmark::DoNotOptimize(Y[3]->blocks[0][0]);
    }
  });
  SetFlops(state, ModelFlops() * kFrames);
  SetWeightRate(state);
}

// The L3 floor: the model's weights (as panels, the bytes the block reads)
// streamed once per iteration. They exceed L2, so between iterations they
// sit in L3, as between the engine's blocks.
void BM_Model_Stream_L3(benchmark::State& state) {
  const int dims[] = {957, 512, 512, 512, 5191};
  std::vector<std::unique_ptr<ZMat_Panel>> W;
  for (int k = 0; k < 4; ++k) {
    ZMat w(dims[k], dims[k + 1]);
    Fill(&w, 30 + k);
    W.emplace_back(new ZMat_Panel(dims[k], dims[k + 1]));
    W.back()->CopyFrom(&w);
  }
  for (auto _ : state) {
    float t = 0.0f;
    for (int k = 0; k < 4; ++k) t += bench_support::StreamSum(W[k]->data, W[k]->Bytes() / sizeof(float));
    benchmark::DoNotOptimize(t);
  }
  SetWeightRate(state);
}

void BM_Model_Products_Blis(benchmark::State& state) {
  const int dims[] = {957, 512, 512, 512, 5191};
  std::vector<std::unique_ptr<ZMat>> W, X, Y;
  for (int k = 0; k < 4; ++k) {
    W.emplace_back(new ZMat(dims[k], dims[k + 1]));
    Fill(W.back().get(), 30 + k);
    X.emplace_back(new ZMat(kFrames, dims[k]));
    Fill(X.back().get(), 40 + k);
    Y.emplace_back(new ZMat(kFrames, dims[k + 1]));
  }
  for (auto _ : state) {
    for (int k = 0; k < 4; ++k) {
      Y[k]->Clean();
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, kFrames, dims[k + 1], dims[k], 1.0f, X[k]->row[0],
                  X[k]->stride, W[k]->row[0], W[k]->stride, 1.0f, Y[k]->row[0], Y[k]->stride);
    }
    benchmark::DoNotOptimize(Y[3]->row[0][0]);
  }
  SetFlops(state, ModelFlops() * kFrames);
  SetWeightRate(state);
}

// Log-softmax of one block's 4 x 5191 outputs as the network runs it: each
// row one chain of table log-adds in column order (four rows side by side).
// The input is restored from a copy every iteration (in both variants).
void BM_LogSoftMax_Block(benchmark::State& state) {
  ZMat::InitQuickExp();
  ZMat src(kFrames, 5191), m(kFrames, 5191);
  Fill(&src, 50);
  for (auto _ : state) {
    for (int i = 0; i < kFrames; ++i) std::memcpy(m.row[i], src.row[i], sizeof(float) * 5191);
    m.RowSoftMax();
    benchmark::DoNotOptimize(m.row[0][0]);
  }
}

// The same with each row's sum split into eight interleaved chains joined at
// the end: another order of log-adds, so other bits. Not used anywhere;
// measured only to know what keeping the order costs.
void BM_LogSoftMax_Split8(benchmark::State& state) {
  ZMat::InitQuickExp();
  ZMat src(kFrames, 5191), m(kFrames, 5191);
  Fill(&src, 50);
  for (auto _ : state) {
    for (int i = 0; i < kFrames; ++i) std::memcpy(m.row[i], src.row[i], sizeof(float) * 5191);
    for (int i = 0; i < kFrames; ++i) {
      float* x = m.row[i];
      float s[8];
      for (int k = 0; k < 8; ++k) s[k] = x[k];
      int j = 8;
      for (; j + 8 <= 5191; j += 8)
        for (int k = 0; k < 8; ++k) s[k] = ZMat::QuickLogAdd(s[k], x[j + k]);
      for (; j < 5191; ++j) s[0] = ZMat::QuickLogAdd(s[0], x[j]);
      float t = s[0];
      for (int k = 1; k < 8; ++k) t = ZMat::QuickLogAdd(t, s[k]);
      for (int c = 0; c < 5191; ++c) x[c] -= t;
    }
    benchmark::DoNotOptimize(m.row[0][0]);
  }
}

void ShapesAndPaths(benchmark::internal::Benchmark* b) {
  for (int s = 0; s < 3; ++s)
    for (int p : {-1, static_cast<int>(kTilePathRef), static_cast<int>(kTilePathSse2), static_cast<int>(kTilePathAvx2),
                  static_cast<int>(kTilePathAvx512), static_cast<int>(kTilePathNeon)})
      b->Args({s, p});
  b->ArgNames({"shape", "path"});
}

void Shapes(benchmark::internal::Benchmark* b) {
  for (int s = 0; s < 3; ++s) b->Args({s});
  b->ArgNames({"shape"});
}

void Paths(benchmark::internal::Benchmark* b) {
  for (int p : {-1, static_cast<int>(kTilePathRef), static_cast<int>(kTilePathSse2), static_cast<int>(kTilePathAvx2),
                static_cast<int>(kTilePathAvx512), static_cast<int>(kTilePathNeon)})
    b->Args({p});
  b->ArgNames({"path"});
}

BENCHMARK(BM_Panel_AB)->Apply(ShapesAndPaths);
BENCHMARK(BM_Tiled_AB)->Apply(ShapesAndPaths);
BENCHMARK(BM_Blis_sgemm)->Apply(Shapes);
BENCHMARK(BM_Panel_ATX)->Apply(ShapesAndPaths);
BENCHMARK(BM_Tiled_AX)->Apply(ShapesAndPaths);
BENCHMARK(BM_Blis_sgemv)->Apply(Shapes);
BENCHMARK(BM_Model_Stream_L3);
BENCHMARK(BM_Model_Products_Panel)->Apply(Paths);
BENCHMARK(BM_Model_Products_Tiled);
BENCHMARK(BM_Model_Products_Blis);
BENCHMARK(BM_Model_Batch)->Arg(12)->Arg(3)->ArgName("frames");
BENCHMARK(BM_LogSoftMax_Block);
BENCHMARK(BM_LogSoftMax_Split8);

}  // namespace
