// Cost of stage 3 per second of audio through its exported functions: six
// microphones on a 5-cm ring in stage 1's output format (interleaved floats
// on the front end's scale), a talker at the beam's look direction over room
// noise, fed in 10-ms blocks.
//   BM_Stage3Putdata2/bf/agc: w6ad3_putdata2 with the beam and the gain
//     control switched as given (1/1 is the device's setting).
//   BM_Stage3Fifo: w6ad3_putdata, then w6ad3_getdata of everything waiting,
//     beam and gain control on.
// "rtf" is seconds of compute per second of audio (0.01 = 1 % of one core).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "include/plover.h"
#include "tests/platform/signals.h"

namespace {

using namespace testsig;

constexpr int kMics = 6;
constexpr int kBlock = 160;
constexpr int kLoop = 4 * kRate;  // the audio that the benchmarks cycle through

void SetRtf(benchmark::State& state) {
  state.counters["rtf"] = benchmark::Counter(static_cast<double>(kBlock) / kRate * static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The stage-3 store over a directory of its own, both gone with the object.
class Stage3Store {
 public:
  Stage3Store(int bf, int agc) {
    std::string pattern = (std::filesystem::temp_directory_path() / "plover_bench3_XXXXXX").string();
    if (mkdtemp(&pattern[0]) == nullptr) return;
    dir_ = pattern;
    std::ofstream cfg(dir_ + "/w6ssp.cfg");
    cfg << "[w6ssp]\nw6ssp.mic.num = 6\nw6ssp.aec.mics = 0,1,2,3,4,5\nw6ssp.sl.mics = 0,1,2,3,4,5\n";
    for (int m = 0; m < kMics; ++m) {
      cfg << "w6ssp.mic.pos." << m << " = " << 0.05 * std::cos(2.0 * kPi * m / kMics) << ","
          << 0.05 * std::sin(2.0 * kPi * m / kMics) << ",0\n";
    }
    cfg << "w6ssp.android.audio.bf = " << bf << "\nw6ssp.android.audio.agc = " << agc << "\n";
    cfg.close();
    ok_ = w6ad3_sysinit(dir_.c_str()) == 0;
  }
  ~Stage3Store() {
    w6ad3_sysexit();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  bool ok() const { return ok_; }

 private:
  std::string dir_;
  bool ok_ = false;
};

// A talker at 180 degrees (where the beam looks) at about -40 dBFS of the
// front end's scale, plus independent room noise 20 dB lower on every
// microphone; interleaved, every microphone marked good.
std::vector<float> Capture() {
  const std::vector<float> voice = SpeechLike(kLoop + 8, 20000.0, 1);
  std::vector<float> x(static_cast<size_t>(kLoop) * kMics);
  for (int m = 0; m < kMics; ++m) {
    // The talker reaches microphone m early by its projection on the
    // negative x axis; whole samples are enough for a load test.
    const int lead = static_cast<int>(std::lround(-0.05 * std::cos(2.0 * kPi * m / kMics) / 343.3 * kRate)) + 4;
    const std::vector<float> noise = WhiteNoise(kLoop, 2000.0, 10 + m);
    for (int i = 0; i < kLoop; ++i) x[static_cast<size_t>(i) * kMics + m] = voice[i + lead] + noise[i];
    x[m] = 1.0f;
  }
  return x;
}

const char* Block(const std::vector<float>& x, int k) {
  const int s = (k * kBlock) % kLoop;
  return reinterpret_cast<const char*>(x.data() + static_cast<size_t>(s) * kMics);
}

void BM_Stage3Putdata2(benchmark::State& state) {
  Stage3Store store(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  void* h = store.ok() ? w6ad3_create() : nullptr;
  if (h == nullptr) {
    state.SkipWithError("stage 3 could not be created");
    return;
  }
  const std::vector<float> x = Capture();
  const int bytes = kBlock * kMics * static_cast<int>(sizeof(float));
  int k = 0;
  for (auto _ : state) {
    char* pcm = nullptr;
    int n = 0;
    w6ad3_putdata2(h, Block(x, k++), bytes, &pcm, &n);
    benchmark::DoNotOptimize(pcm);
  }
  w6ad3_free(h);
  SetRtf(state);
}
BENCHMARK(BM_Stage3Putdata2)->ArgNames({"bf", "agc"})->Args({1, 1})->Args({1, 0})->Args({0, 1})->Args({0, 0});

void BM_Stage3Fifo(benchmark::State& state) {
  Stage3Store store(1, 1);
  void* h = store.ok() ? w6ad3_create() : nullptr;
  if (h == nullptr) {
    state.SkipWithError("stage 3 could not be created");
    return;
  }
  const std::vector<float> x = Capture();
  const int bytes = kBlock * kMics * static_cast<int>(sizeof(float));
  std::vector<char> out(2 * kBlock);
  int k = 0;
  for (auto _ : state) {
    w6ad3_putdata(h, Block(x, k++), bytes);
    w6ad3_getdata(h, out.data(), w6ad3_getdatalen(h));
    benchmark::DoNotOptimize(out.data());
  }
  w6ad3_free(h);
  SetRtf(state);
}
BENCHMARK(BM_Stage3Fifo);

}  // namespace
