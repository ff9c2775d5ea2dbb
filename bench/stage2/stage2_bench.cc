// Cost of stage 2 per second of audio through w6ad2_putaudiodata2 (and
// w6ad2_getmsg2 after every block, as an application reads its events):
// 6 microphones in 10-ms blocks, with the wake engine at a deployed model's
// size (bench/support: the engine's own benchmark model, with its two words
// as the wake and the sleep word). The untrained network never reaches a
// word's threshold, so the engine listens throughout.
//   BM_Stage2Listening: room noise, no request wanted.
//   BM_Stage2Encoding: a talker saying a command three times over and over
//     with a pause after each round, request wanted: most blocks are being
//     encoded and delivered.
// "rtf" is seconds of compute per second of audio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/deployed_model.h"
#include "include/plover.h"
#include "tests/frontend/stage/stage2/scene.h"

namespace {

using namespace stage2_scene;

constexpr int kBlock = 160;
constexpr int kBlocksPerIteration = 100;  // 1 s

// The configuration directory with the deployed-size model, made once.
struct Setup {
  Setup() {
    std::string pattern = (std::filesystem::temp_directory_path() / "plover_bench_XXXXXX").string();
    dir = mkdtemp(&pattern[0]) != nullptr ? pattern : "";
    ok = !dir.empty() && bench_support::WriteDeployedModel(dir + "/model.nnet") &&
         bench_support::WriteDeployedPhoneTable(dir + "/model.phones");
    const std::vector<float> pos = Positions();
    std::ofstream cfg(dir + "/w6ssp.cfg");
    cfg << "[w6ssp]\nw6ssp.mic.num = " << kMics << "\n";
    for (int m = 0; m < kMics; ++m)
      cfg << "w6ssp.mic.pos." << m << " = " << pos[3 * m] << "," << pos[3 * m + 1] << "," << pos[3 * m + 2] << "\n";
    cfg << "w6ssp.aec.mics = 0,1,2,3,4,5\nw6ssp.sl.mics = 0,1,2,3,4,5\nw6ssp.codec = 1\n";
    std::ofstream vt(dir + "/vt.new.cfg");
    vt << "[system]\nvt.new.dnn = model.nnet\nvt.new.pho = model.phones\nvt.words.num = 2\n";
    // The two words as wake word (entry id 0) and sleep word (id 1).
    const std::vector<WordInfo> words = bench_support::DeployedWords();
    for (int w = 0; w < 2; ++w)
      vt << "vt.word." << w << ".id = " << w << "\nvt.word." << w << ".content = " << words[w].WordContent
         << "\nvt.word." << w << ".pholst = " << words[w].WordContent_Phone << "\nvt.word." << w
         << ".sil.right.check = 1\n";
    vt.close();
    cfg.close();
    ok = ok && w6ad2_sysinit(dir.c_str()) == 0;
  }
  ~Setup() {
    w6ad2_sysexit();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::string dir;
  bool ok = false;
};

Setup& GetSetup() {
  static Setup s;
  return s;
}

void SetRtf(benchmark::State& state) {
  state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlocksPerIteration * kBlock / kRate,
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void RunStage2(benchmark::State& state, const std::vector<float>& capture, int asr) {
  if (!GetSetup().ok) {
    state.SkipWithError("the benchmark model could not be set up");
    return;
  }
  void* h = w6ad2_create();
  if (h == nullptr) {
    state.SkipWithError("no stage-2 instance");
    return;
  }
  const int blocks = static_cast<int>(capture.size() / kMics) / kBlock;
  int b = 0;
  long events = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBlocksPerIteration; ++i, b = (b + 1) % blocks) {
      w6ad2_putaudiodata2(h, reinterpret_cast<const char*>(capture.data() + static_cast<size_t>(b) * kBlock * kMics),
                          kBlock * kMics * 4, 0, 1, 0, asr);
      w6ad_msg_block** msgs = nullptr;
      int count = 0;
      w6ad2_getmsg2(h, &msgs, &count);
      events += count;
    }
  }
  state.counters["events"] = benchmark::Counter(static_cast<double>(events));
  SetRtf(state);
  w6ad2_free(h);
}

void BM_Stage2Listening(benchmark::State& state) {
  Track t(31);
  t.Quiet(20.0);
  RunStage2(state, Render(t.samples, 60.0, 10.0f, 32), 0);
}
BENCHMARK(BM_Stage2Listening)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_Stage2Encoding(benchmark::State& state) {
  const std::vector<float> command = Command();
  Track t(33);
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 3; ++i) t.Speech(command).Quiet(0.1);
    t.Quiet(0.7);
  }
  RunStage2(state, Render(t.samples, 60.0, 10.0f, 34), 1);
}
BENCHMARK(BM_Stage2Encoding)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
