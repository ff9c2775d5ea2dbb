// Cost of the multi-channel wake pipeline: w6_vbv_process with 6 channels
// (a ring of 5 cm) on 1920-sample blocks, with the wake engine at its
// deployed model's size (bench/support/deployed_model.h, the wake engine
// benchmark's model). The audio is a talker-like noise from one direction
// with room noise 20 dB down: the engine listens and nothing is detected.
//
// BM_VbvProcess: the exported call as stage 2 makes it while listening.
// BM_VbvStageShares: the same steps made one by one on the instance with a
//   clock around each (noise suppression, localiser input, raw ring,
//   beamformer, voice activity, wake engine), so that their shares of one
//   run's time are read off together. The beamformer runs only while a word
//   is being confirmed; here it runs on every block (its beam is dropped) so
//   that its cost shows.
// "rtf" is seconds of compute per second of audio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/support/deployed_model.h"
#include "engine/vbv/vbv_mem.h"
#include "engine/vbv/vbv_parts.h"
#include "include/kestrel_vbv.h"
#include "tests/engine/vbv/ring_scene.h"
#include "fixtures/nnet_builder.h"

using namespace __kestrel4__;

namespace {

constexpr int kMics = 6;
constexpr int kBlock = 1920;
constexpr int kBlocks = 25;        // 3 s of audio per iteration
constexpr int kAudioBlocks = 100;  // 12 s of distinct audio, cycled
constexpr double kSeconds = kBlock * kBlocks / 16000.0;

void SetRtf(benchmark::State& state, double audioSecondsPerIteration) {
  state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * audioSecondsPerIteration,
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The model files and the audio, made once for the whole program; the files
// are removed at exit.
struct Setup {
  Setup() {
    model = kestrel_fixtures::TempPath("vbv_bench.nnet");
    table = kestrel_fixtures::TempPath("vbv_bench.phones");
    ok = bench_support::WriteDeployedModel(model) && bench_support::WriteDeployedPhoneTable(table);
    words = bench_support::DeployedWords();
    pos = vbv_testing::Ring(kMics, 0.05);
    delays.assign(kMics, 0.0f);
    for (int m = 1; m < kMics; m += 2) delays[m] = 1.0f / 96000;  // as the stores give them
    // A talker-like source: noise through a gentle low-pass, from 40 degrees.
    std::mt19937 rng(3);
    std::normal_distribution<float> g(0.0f, 1000.0f);
    std::vector<float> src(kBlock * kAudioBlocks);
    float y = 0.0f;
    for (float& v : src) v = (y = 0.8f * y + 0.2f * g(rng)) * 3.0f;
    audio = vbv_testing::RenderPlaneWave(src, pos, 40.0, 100.0);
  }
  ~Setup() {
    std::remove(model.c_str());
    std::remove((model + ".prior").c_str());
    std::remove(table.c_str());
  }
  std::string model, table;
  bool ok = false;
  std::vector<WordInfo> words;
  std::vector<float> pos, delays;
  std::vector<std::vector<float>> audio;
};

Setup& GetSetup() {
  static Setup setup;
  return setup;
}

// An instance for one benchmark; freed (and the store with it) at the end.
int64_t NewPipeline(Setup& s) {
  const int64_t h = w6_vbv_create(kMics, s.pos.data(), s.delays.data(), s.model.c_str(), s.table.c_str());
  if (h != 0) w6_vbv_setwords(h, s.words.data(), static_cast<int>(s.words.size()));
  return h;
}

void BM_VbvProcess(benchmark::State& state) {
  Setup& s = GetSetup();
  const int64_t h = s.ok ? NewPipeline(s) : 0;
  if (h == 0) {
    state.SkipWithError("the benchmark model could not be set up");
    return;
  }
  std::vector<const float*> ch(kMics);
  int at = 0;
  long flagged = 0;
  auto feed = [&] {
    for (int c = 0; c < kMics; ++c) ch[c] = s.audio[c].data() + at * kBlock;
    at = (at + 1) % kAudioBlocks;
    if (w6_vbv_process(h, ch.data(), kBlock, 0, false) != 0) ++flagged;
  };
  // One second to fill the lookahead and build the detectors.
  for (int b = 0; b < 9; ++b) feed();
  for (auto _ : state)
    for (int b = 0; b < kBlocks; ++b) feed();
  w6_vbv_free(h);
  SetRtf(state, kSeconds);
  state.counters["flagged"] = static_cast<double>(flagged);
}
BENCHMARK(BM_VbvProcess)->Unit(benchmark::kMillisecond);

void BM_VbvStageShares(benchmark::State& state) {
  Setup& s = GetSetup();
  const int64_t h = s.ok ? NewPipeline(s) : 0;
  if (h == 0) {
    state.SkipWithError("the benchmark model could not be set up");
    return;
  }
  using Clock = std::chrono::steady_clock;
  ZVbvMem* m = reinterpret_cast<ZVbvMem*>(static_cast<intptr_t>(h));
  std::vector<const float*> ch(kMics);
  int at = 0;
  enum { kNs, kSl, kRing, kBf, kVad, kVt, kSteps };
  const char* const names[kSteps] = {"ns", "sl", "ring", "bf", "vad", "vt"};
  double t[kSteps] = {};
  auto feed = [&] {
    for (int c = 0; c < kMics; ++c) ch[c] = s.audio[c].data() + at * kBlock;
    at = (at + 1) % kAudioBlocks;
    const Clock::time_point t0 = Clock::now();
    float** ns = nullptr;
    int rows = 0;
    m->pNs->Process(ch.data(), kBlock, ns, rows);
    const Clock::time_point t1 = Clock::now();
    m->pSl->PutData(ns, kBlock);
    const Clock::time_point t2 = Clock::now();
    m->pAudBuff->PutAudio(ch.data(), kBlock);
    const Clock::time_point t3 = Clock::now();
    float* beam = nullptr;
    int count = 0;
    m->pBf->Process(const_cast<float**>(ch.data()), kBlock, beam, count);
    benchmark::DoNotOptimize(beam[0]);
    const Clock::time_point t4 = Clock::now();
    if (m->pVad->Process(ch[0], kBlock, false) == 1) {
      int from = 0, to = 0;
      float dir[2];
      m->pVad->GetVadFrmPos(from, to);
      m->pSl->GetSl(from, to, dir);
    }
    const Clock::time_point t5 = Clock::now();
    benchmark::DoNotOptimize(m->pVt->Process(ch.data(), kBlock, 0));
    const Clock::time_point t6 = Clock::now();
    const Clock::time_point tp[kSteps + 1] = {t0, t1, t2, t3, t4, t5, t6};
    for (int k = 0; k < kSteps; ++k) t[k] += std::chrono::duration<double>(tp[k + 1] - tp[k]).count();
  };
  for (int b = 0; b < 9; ++b) feed();
  for (double& x : t) x = 0.0;
  for (auto _ : state)
    for (int b = 0; b < kBlocks; ++b) feed();
  double total = 0.0;
  for (double x : t) total += x;
  SetRtf(state, kSeconds);
  if (total > 0.0)
    for (int k = 0; k < kSteps; ++k) state.counters[names[k]] = t[k] / total;
  w6_vbv_free(h);
}
BENCHMARK(BM_VbvStageShares)->Unit(benchmark::kMillisecond);

}  // namespace
