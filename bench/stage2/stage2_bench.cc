// Cost of stage 2 per second of audio through w6ad2_putaudiodata2 (and
// w6ad2_getmsg2 after every block, as an application reads its events):
// 6 microphones in 10-ms blocks, with the wake engine at a deployed model's
// size: a 957 -> 512 -> 512 -> 512 -> 5191 network, a 40-phone table with
// 1730 tied models and a wake and a sleep word of eight positions each (the
// shape of the engine's own benchmark). The untrained network never reaches
// a word's threshold, so the engine listens throughout.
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
#include <random>
#include <string>
#include <vector>

#include "include/plover.h"
#include "tests/frontend/stage/stage2/scene.h"
#include "tests/support/nnet_builder.h"
#include "tests/support/pho_builder.h"

namespace {

using namespace stage2_scene;

constexpr int kBlock = 160;
constexpr int kBlocksPerIteration = 100;  // 1 s
constexpr int kInputs = 957, kHidden = 512, kOutputs = 5191, kPhones = 40;
const char* const kWordPhones[2] = {"p03|# p11 p17|# p05 p22|# p30 p08 p14|#",
                                    "p21|# p09 p33|# p02|p12 p27|# p18 p36 p06|#"};

bool WriteModel(const std::string& path) {
  testing_support::NnetBuilder b(11, 0.05f);
  b.Affine(kInputs, kHidden).Sigmoid(kHidden);
  b.Affine(kHidden, kHidden).Sigmoid(kHidden);
  b.Affine(kHidden, kHidden).Sigmoid(kHidden);
  b.Affine(kHidden, kOutputs).Softmax(kOutputs);
  if (!b.Write(path)) return false;
  // Uneven priors around the uniform one keep the scaled likelihoods near 0.
  std::mt19937 rng(5);
  std::normal_distribution<double> g(0.0, 0.5);
  std::vector<double> p(kOutputs);
  double sum = 0.0;
  for (double& v : p) sum += (v = std::exp(g(rng)));
  std::vector<float> logPriors(kOutputs);
  for (int i = 0; i < kOutputs; ++i) logPriors[i] = static_cast<float>(std::log(p[i] / sum));
  return testing_support::WritePriorFile(path + ".prior", logPriors);
}

bool WritePhoneTable(const std::string& path) {
  std::vector<std::string> names = {"sil"};
  for (int p = 1; p < kPhones; ++p) {
    char name[8];
    std::snprintf(name, sizeof(name), "p%02d", p);
    names.push_back(name);
  }
  testing_support::PhoTableBuilder t(names);
  const int models = (kOutputs - 1) / 3;
  for (int r = 0; r < models; ++r) t.Model(3 * r + 1, 3 * r + 2, 3 * r + 3);
  std::vector<int> first(kPhones + 1);
  first[0] = 0;
  first[1] = 1;
  for (int c = 1; c < kPhones; ++c)
    first[c + 1] = first[c] + (models - 1) / (kPhones - 1) + (c <= (models - 1) % (kPhones - 1) ? 1 : 0);
  for (int l = 0; l < kPhones; ++l)
    for (int c = 0; c < kPhones; ++c)
      for (int r = 0; r < kPhones; ++r) {
        const int count = first[c + 1] - first[c];
        t.triRows[t.TriId(l, c, r)] = c == 0 ? 0 : first[c] + (31 * l + 17 * r) % count;
      }
  return t.Write(path);
}

// The configuration directory with the deployed-size model, made once.
struct Setup {
  Setup() {
    std::string pattern = (std::filesystem::temp_directory_path() / "plover_bench_XXXXXX").string();
    dir = mkdtemp(&pattern[0]) != nullptr ? pattern : "";
    ok = !dir.empty() && WriteModel(dir + "/model.nnet") && WritePhoneTable(dir + "/model.phones");
    const std::vector<float> pos = Positions();
    std::ofstream cfg(dir + "/w6ssp.cfg");
    cfg << "[w6ssp]\nw6ssp.mic.num = " << kMics << "\n";
    for (int m = 0; m < kMics; ++m)
      cfg << "w6ssp.mic.pos." << m << " = " << pos[3 * m] << "," << pos[3 * m + 1] << "," << pos[3 * m + 2] << "\n";
    cfg << "w6ssp.aec.mics = 0,1,2,3,4,5\nw6ssp.sl.mics = 0,1,2,3,4,5\nw6ssp.codec = 1\n";
    std::ofstream vt(dir + "/vt.new.cfg");
    vt << "[system]\nvt.new.dnn = model.nnet\nvt.new.pho = model.phones\nvt.words.num = 2\n";
    for (int w = 0; w < 2; ++w)
      vt << "vt.word." << w << ".id = " << w << "\nvt.word." << w << ".content = word" << w << "\nvt.word." << w
         << ".pholst = " << kWordPhones[w] << "\nvt.word." << w << ".sil.right.check = 1\n";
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
