// Sample-rate conversion speed: a 10-channel 48 kHz capture converted to
// 16 kHz in 10 ms blocks, as the front end does it, by our converter (on
// every kernel path the processor offers; the argument is the path), by
// SpeexDSP's resampler at its default quality, and (when the build found
// it) by libsoxr on one thread with its band edges matched to our design:
// passband end, stopband start and attenuation are measured on our
// prototype filter at start-up and printed in the label (soxr's precision
// cannot go as low as our attenuation; it runs at its least). Items are input
// samples summed over channels; compare the items_per_second of one run.
#include <benchmark/benchmark.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/core/tiled.h"
#include "engine/rs/filter_design.h"
#include "include/kestrel.h"

#ifdef KESTREL_HAVE_SOXR
#include <soxr.h>

#include <cstdio>
#include <string>
#endif

namespace {

constexpr int kChannels = 10;
constexpr int kBlock = 480;  // 10 ms at 48 kHz
constexpr int kBlocks = 50;

// Half a second of capture: a tone per channel plus a little deterministic noise.
std::vector<std::vector<float>> Capture() {
  std::vector<std::vector<float>> in(kChannels, std::vector<float>(kBlock * kBlocks));
  uint32_t seed = 12345;
  for (int c = 0; c < kChannels; ++c) {
    for (size_t i = 0; i < in[c].size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      const float noise = static_cast<float>(static_cast<int32_t>(seed >> 16) - 32768) / 32768.0f;
      in[c][i] = 8000.0f * std::sin(0.01f * (c + 1) * i) + 500.0f * noise;
    }
  }
  return in;
}

void BM_Kestrel_48k_to_16k(benchmark::State& state) {
  using namespace __kestrel4__;
  const ZTilePath path = static_cast<ZTilePath>(state.range(0));
  const ZTilePath before = z_tile_path();
  if (!z_tile_force_path(path)) {
    state.SkipWithError("tile path not available on this processor");
    return;
  }
  state.SetLabel(z_tile_path_name(path));
  const auto in = Capture();
  const int64_t rs = w6_rs_create(kChannels, 48000, 16000, 160);
  if (rs == 0) {
    state.SkipWithError("w6_rs_create failed");
    return;
  }
  const float* ptr[kChannels];
  int block = 0;
  for (auto _ : state) {
    for (int c = 0; c < kChannels; ++c) ptr[c] = in[c].data() + block * kBlock;
    float** out = nullptr;
    int count = 0;
    w6_rs_process_float(rs, ptr, kBlock, &out, &count);
    benchmark::DoNotOptimize(out[0][0]);
    block = (block + 1) % kBlocks;
  }
  state.SetItemsProcessed(state.iterations() * kChannels * kBlock);
  w6_rs_free(rs);
  z_tile_force_path(before);
}
BENCHMARK(BM_Kestrel_48k_to_16k)->DenseRange(__kestrel4__::kTilePathRef, __kestrel4__::kTilePathCount - 1);

void BM_Speex_48k_to_16k(benchmark::State& state) {
  const auto in = Capture();
  int err = 0;
  SpeexResamplerState* st =
      speex_resampler_init(kChannels, 48000, 16000, SPEEX_RESAMPLER_QUALITY_DEFAULT, &err);
  if (st == nullptr) {
    state.SkipWithError("speex_resampler_init failed");
    return;
  }
  std::vector<std::vector<float>> out(kChannels, std::vector<float>(kBlock));
  int block = 0;
  for (auto _ : state) {
    for (int c = 0; c < kChannels; ++c) {
      spx_uint32_t inLen = kBlock;
      spx_uint32_t outLen = kBlock;
      speex_resampler_process_float(st, c, in[c].data() + block * kBlock, &inLen, out[c].data(), &outLen);
    }
    benchmark::DoNotOptimize(out[0][0]);
    block = (block + 1) % kBlocks;
  }
  state.SetItemsProcessed(state.iterations() * kChannels * kBlock);
  speex_resampler_destroy(st);
}
BENCHMARK(BM_Speex_48k_to_16k);

#ifdef KESTREL_HAVE_SOXR
// Our 48 -> 16 kHz design seen as soxr describes a filter (frequencies as
// fractions of the output Nyquist frequency): the passband ends where the
// gain first leaves 0 dB by 0.1 dB, the stopband begins where the gain
// stays below the worst sidelobe, whose depth sets the precision
// (about 6.02 dB a bit).
struct MatchedEdges {
  double passbandEnd = 0.0;
  double stopbandBegin = 0.0;
  double attenuationDb = 0.0;
};

MatchedEdges MeasureOurDesign() {
  using namespace __kestrel4__;
  MatchedEdges edges;
  fa_resample_filter* f = fa_resample_filter_init(4, 12, 1.0f, kFaHamming);
  if (f == nullptr) return edges;
  // The prototype runs at L times the input rate; the output Nyquist
  // frequency is 1/M of that stream's Nyquist frequency.
  const int points = 4000;
  const double maxFraction = 2.0;
  std::vector<double> gainDb(points + 1);
  double dc = 0.0;
  for (int n = 0; n < f->N; ++n) dc += f->h[n];
  for (int k = 0; k <= points; ++k) {
    const double w = M_PI * (maxFraction * k / points) / f->M;
    double re = 0.0, im = 0.0;
    for (int n = 0; n < f->N; ++n) {
      re += f->h[n] * std::cos(w * n);
      im -= f->h[n] * std::sin(w * n);
    }
    gainDb[k] = 20.0 * std::log10(std::sqrt(re * re + im * im) / std::fabs(dc) + 1e-300);
  }
  int k = 0;
  while (k < points && std::fabs(gainDb[k]) <= 0.1) ++k;
  edges.passbandEnd = maxFraction * (k - 1) / points;
  // The deepest the response stays from the first sidelobe on.
  while (k < points && gainDb[k + 1] < gainDb[k]) ++k;  // down the transition
  double worst = -1e9;
  for (int j = k; j <= points; ++j) worst = std::max(worst, gainDb[j]);
  edges.attenuationDb = -worst;
  int s = k;
  while (s > 0 && gainDb[s - 1] <= worst) --s;
  edges.stopbandBegin = maxFraction * s / points;
  fa_resample_filter_uninit(f);
  return edges;
}

void BM_Soxr_48k_to_16k_Matched(benchmark::State& state) {
  const MatchedEdges edges = MeasureOurDesign();
  if (edges.passbandEnd <= 0.0) {
    state.SkipWithError("our design could not be measured");
    return;
  }
  soxr_quality_spec_t q = soxr_quality_spec(SOXR_16_BITQ, 0);
  q.passband_end = edges.passbandEnd;
  q.stopband_begin = edges.stopbandBegin;
  // soxr takes no less than 15 bits (about 96 dB): its stopband is then
  // deeper than ours, the one edge that cannot be matched.
  q.precision = std::max(15.0, edges.attenuationDb / 6.02 - 1.0);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
  const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
  soxr_error_t err = nullptr;
  soxr_t s = soxr_create(48000, 16000, kChannels, &err, &io, &q, &rt);
  if (s == nullptr || err != nullptr) {
    char why[200];
    std::snprintf(why, sizeof why, "soxr_create failed (%s) for passband %.3f stopband %.3f precision %.1f",
                  err != nullptr ? err : "no reason", q.passband_end, q.stopband_begin, q.precision);
    state.SkipWithError(why);
    return;
  }
  char label[160];
  std::snprintf(label, sizeof label, "passband %.3f stopband %.3f of Nyquist; ours %.1f dB, soxr %.0f bits; %s",
                edges.passbandEnd, edges.stopbandBegin, edges.attenuationDb, q.precision, soxr_engine(s));
  state.SetLabel(label);
  const auto in = Capture();
  std::vector<std::vector<float>> out(kChannels, std::vector<float>(kBlock));
  const void* inPtr[kChannels];
  void* outPtr[kChannels];
  for (int c = 0; c < kChannels; ++c) outPtr[c] = out[c].data();
  int block = 0;
  for (auto _ : state) {
    for (int c = 0; c < kChannels; ++c) inPtr[c] = in[c].data() + block * kBlock;
    size_t done = 0, produced = 0;
    soxr_process(s, inPtr, kBlock, &done, outPtr, kBlock, &produced);
    benchmark::DoNotOptimize(out[0][0]);
    block = (block + 1) % kBlocks;
  }
  state.SetItemsProcessed(state.iterations() * kChannels * kBlock);
  soxr_delete(s);
}
BENCHMARK(BM_Soxr_48k_to_16k_Matched);
#endif

}  // namespace
