// The shape of the wake engine's feature chain in one place: the filter-bank
// extractor's bands, the four sliding-window filters (context and row width
// of each), the network's batch and skip, and what follows from them (the
// network's input width and the chain's lookahead). The engine, its store,
// the tests and the benchmarks build the chain from this description; the
// checks below stop the build when a change to one number leaves another
// behind.
#ifndef KESTREL_FEATURE_WAKE_CHAIN_H
#define KESTREL_FEATURE_WAKE_CHAIN_H

#include "engine/feature/fea2.h"
#include "engine/feature/filter.h"

namespace __kestrel4__ {

// One filter of the chain: its kind, its window from `left` to `right`
// frames around the centre, and its row widths counted in filter-bank bands.
struct ZChainFilter {
  enum Kind { kDelta, kNorm, kSplice };
  Kind kind;
  int left;
  int right;
  int inBands;
  int outBands;
};

struct ZWakeChain {
  static constexpr int kSampleRate = 16000;
  static constexpr int kFrameShift = 160;  // samples per 10 ms frame
  static constexpr int kFftBlockFrames = 4;  // frames per batched FFT
  static constexpr int kBands = kFea2Bands;

  // Deltas, deltas of the deltas, normalisation, splicing of 11 frames.
  static constexpr int kFilterNum = 4;
  static constexpr ZChainFilter kFilters[kFilterNum] = {
      {ZChainFilter::kDelta, -2, 2, 1, 2},
      {ZChainFilter::kDelta, -2, 2, 2, 3},
      {ZChainFilter::kNorm, -4, 7, 3, 3},
      {ZChainFilter::kSplice, -5, 5, 3, 33},
  };

  // The network is evaluated 4 rows at a time, each batch reusing the
  // previous result for 3 rows.
  static constexpr int kNnetBatch = 4;
  static constexpr int kNnetSkip = 3;

  // Values per network input row.
  static constexpr int InputWidth() { return kFilters[kFilterNum - 1].outBands * kBands; }
  // Frames by which a network row lags the newest filter-bank frame: the sum
  // of the filters' right contexts.
  static constexpr int Lookahead() {
    int frames = 0;
    for (const ZChainFilter& f : kFilters) frames += f.right;
    return frames;
  }
  static constexpr bool FiltersConnect() {
    if (kFilters[0].inBands != 1) return false;
    for (int i = 1; i < kFilterNum; ++i)
      if (kFilters[i].inBands != kFilters[i - 1].outBands) return false;
    return true;
  }
  static constexpr bool NormMatchesItsTable() {
    for (const ZChainFilter& f : kFilters)
      if (f.kind == ZChainFilter::kNorm && (f.inBands * kBands != kNormStatDim || f.outBands != f.inBands))
        return false;
    return true;
  }
  static constexpr bool WindowsAroundCentre() {
    for (const ZChainFilter& f : kFilters)
      if (!(f.left < 0 && f.right > 0)) return false;
    return true;
  }
};

static_assert(ZWakeChain::FiltersConnect(), "each filter must read the width its predecessor writes");
static_assert(ZWakeChain::NormMatchesItsTable(),
              "the normalisation's built-in statistics cover exactly the rows it normalises");
static_assert(ZWakeChain::WindowsAroundCentre(), "every filter's window reaches both sides of its centre");
static_assert(ZWakeChain::kNnetSkip < ZWakeChain::kNnetBatch, "a batch must bring at least one new row");
// The word detectors' positions and the frame offsets the callbacks receive
// are counted with this lookahead, and a deployed model takes these rows.
static_assert(ZWakeChain::Lookahead() == 16, "the detectors count positions with a 16-frame lookahead");
static_assert(ZWakeChain::InputWidth() == 957, "deployed models take 957-value rows");

// A new filter of the chain for rows of `bands` filter-bank values per band
// block (ZWakeChain::kBands in the engine); the caller owns it.
ZFilter* MakeChainFilter(const ZChainFilter& f, int bands = ZWakeChain::kBands);

}  // namespace __kestrel4__

#endif
