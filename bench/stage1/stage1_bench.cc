// Stage 1's speed: w6ad1_putdata2 on 10-ms blocks of a 48 kHz capture of six
// microphones and two loudspeaker references (packed 24-bit) while music
// plays, with echo cancellation on and off, and the kit's echo canceller
// alone on the same channel counts. The counter "rtf" is the real-time
// factor: processor time of the feeding thread per second of audio (the
// stage starts no threads; its 10-us pause per call shows in the wall-clock
// column only, as does the load of a shared machine). The echo canceller's
// share is 1 - rtf(off) / rtf(on) of one run.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ext/w6ssp.h"
#include "include/plover.h"

namespace {

constexpr int kChannels = 8;  // microphones 0..5, references 6 and 7
constexpr int kMics = 6;
constexpr int kRefs = 2;
constexpr int kBlock = 480;   // 10 ms at 48 kHz
constexpr int kBytes = 3;

// Deterministic noise in -1 .. 1.
struct Lcg {
  uint32_t s;
  float Next() {
    s = s * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<int32_t>(s >> 8) - (1 << 23)) / static_cast<float>(1 << 23);
  }
};

// `seconds` of capture at 24-bit scale: quiet references for `quiet`
// seconds, then two tones with noise on each reference; the microphones hear
// both references a few samples late, plus their own noise.
std::vector<uint8_t> MakeCapture(double quiet, double seconds) {
  const int n = static_cast<int>(seconds * 48000);
  const int q = static_cast<int>(quiet * 48000);
  std::vector<uint8_t> out(static_cast<size_t>(n) * kChannels * kBytes, 0);
  Lcg rng{12345};
  std::vector<float> ref[kRefs];
  for (int r = 0; r < kRefs; ++r) {
    ref[r].assign(n, 0.0f);
    for (int t = q; t < n; ++t) {
      ref[r][t] = 300000.0f * std::sin(0.013f * (r + 1) * t) + 200000.0f * rng.Next();
    }
  }
  for (int t = 0; t < n; ++t) {
    for (int c = 0; c < kChannels; ++c) {
      float v;
      if (c < kMics) {
        const int d = 30 + 3 * c;
        v = 1000.0f * rng.Next() + (t >= d ? 0.7f * ref[0][t - d] + 0.5f * ref[1][t - d] : 0.0f);
      } else {
        v = ref[c - kMics][t];
      }
      const int32_t x = static_cast<int32_t>(v);
      uint8_t* p = &out[(static_cast<size_t>(t) * kChannels + c) * kBytes];
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(x >> 8);
      p[2] = static_cast<uint8_t>(x >> 16);
    }
  }
  return out;
}

class Setup {
 public:
  explicit Setup(int aec) {
    char pattern[] = "/tmp/plover_bench_XXXXXX";
    dir_ = mkdtemp(pattern);
    setenv("PLOVER_DEBUG_DIR", (dir_ + "/debug").c_str(), 1);
    std::ofstream(dir_ + "/w6ssp.cfg") << "[w6ssp]\nw6ssp.mic.num = 8\nw6ssp.audio.bytes = 3\n"
                                       << "w6ssp.aec = " << aec << "\n"
                                       << "w6ssp.aec.mics = 0,1,2,3,4,5\nw6ssp.aec.ref.mics = 6,7\n";
    sched_getaffinity(0, sizeof(affinity_), &affinity_);
    w6ad1_sysinit(dir_.c_str());
    handle = w6ad1_create();
  }
  ~Setup() {
    w6ad1_free(handle);
    w6ad1_sysexit();
    sched_setaffinity(0, sizeof(affinity_), &affinity_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  void* handle = nullptr;

 private:
  std::string dir_;
  cpu_set_t affinity_;
};

void BM_Stage1_PutData2(benchmark::State& state) {
  const int aec = static_cast<int>(state.range(0));
  state.SetLabel(aec ? "echo cancellation on" : "echo cancellation off");
  Setup setup(aec);
  if (setup.handle == nullptr) {
    state.SkipWithError("w6ad1_create failed");
    return;
  }
  // The measurement's second and a second of playback first, so that every
  // timed block is delivered and cancelled.
  const std::vector<uint8_t> capture = MakeCapture(1.25, 6.25);
  const size_t block = static_cast<size_t>(kBlock) * kChannels * kBytes;
  const size_t warm = 225;
  const char* out = nullptr;
  int n = 0;
  for (size_t b = 0; b < warm; ++b) {
    w6ad1_putdata2(setup.handle, reinterpret_cast<const char*>(capture.data() + b * block), static_cast<int>(block),
                   &out, &n);
  }
  const size_t blocks = capture.size() / block;
  size_t b = warm;
  int64_t bytes = 0;
  for (auto _ : state) {
    w6ad1_putdata2(setup.handle, reinterpret_cast<const char*>(capture.data() + b * block), static_cast<int>(block),
                   &out, &n);
    bytes += n;
    if (++b == blocks) b = warm;
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["rtf"] = benchmark::Counter(0.01 * static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Stage1_PutData2)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// The kit's canceller alone: one 256-sample frame (16 ms) of six microphones
// and two references per iteration.
void BM_Kit_Aec6x2(benchmark::State& state) {
  int64_t aec = w6ssp_aec_create(0);
  w6ssp_aec_init(aec, 16000, kMics, kRefs);
  Lcg rng{7};
  std::vector<float> ref(256 * kRefs), mic(256 * kMics), res(256 * kMics);
  for (float& v : ref) v = 3000.0f * rng.Next();
  for (int m = 0; m < kMics; ++m) {
    for (int i = 0; i < 256; ++i) mic[256 * m + i] = 0.5f * ref[i] + 0.4f * ref[256 + i] + 30.0f * rng.Next();
  }
  for (auto _ : state) {
    w6ssp_aec_buffer_farend(aec, ref.data(), 256 * kRefs);
    benchmark::DoNotOptimize(w6ssp_aec_process(aec, mic.data(), 256 * kMics, res.data(), 0));
  }
  w6ssp_aec_free(aec);
  state.counters["rtf"] = benchmark::Counter(0.016 * static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Kit_Aec6x2)->Unit(benchmark::kMicrosecond);

}  // namespace
