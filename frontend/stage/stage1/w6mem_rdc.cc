#include "frontend/stage/stage1/w6mem_rdc.h"

#include <algorithm>
#include <cmath>

#include "common/log.h"

namespace {

int Count(const w6_mic_info* list) { return list != nullptr && list->num > 0 ? list->num : 0; }

}  // namespace

w6mem_rdc::w6mem_rdc(const w6_mic_info* mics, const w6_mic_info* refs, int length)
    : pMics(mics),
      pRefs(refs),
      nLength(length > 0 ? length : 0),
      means(Count(mics), 0.0f),
      levels(Count(mics), 0.0),
      status(Count(mics), 1) {}

int w6mem_rdc::reset() {
  nMeasured = 0;
  std::fill(means.begin(), means.end(), 0.0f);
  std::fill(levels.begin(), levels.end(), 0.0);
  return 0;
}

bool w6mem_rdc::PlaybackActive(float* const* slots, int n) const {
  for (int r = 0; r < Count(pRefs); ++r) {
    const float* x = slots[pRefs->ids[r]];
    for (int j = 0; j < n; ++j) {
      if (x[j] != 0.0f) return true;
    }
  }
  return false;
}

void w6mem_rdc::Conclude() {
  const int num = Count(pMics);
  for (int i = 0; i < num; ++i) {
    means[i] = means[i] / static_cast<float>(nMeasured);
    // The 0.1 keeps a dead (all-zero) channel's spread away from 0; the sum
    // of squares in float would lose a loud microphone's precision, hence
    // double. Rounding of the float mean can push a constant channel's
    // variance a hair below 0: clamp instead of taking a NaN root.
    const double mean = means[i];
    const double var = levels[i] / nMeasured - mean * mean + static_cast<double>(0.1f);
    levels[i] = std::sqrt(var > 0.0 ? var : 0.0);
    w6common::log_line(w6common::kLogInfo, "----Calculate Mic AVG %d: %f", pMics->ids[i], levels[i]);
  }
  for (int i = 0; i < num; ++i) {
    if (levels[i] > kFailLevel) {
      w6common::log_line(w6common::kLogInfo, "-----Mic Error %d:-------------", pMics->ids[i]);
      status[i] = 0;
    } else {
      status[i] = 1;
    }
  }
}

int w6mem_rdc::process(float* const* slots, int* samples) {
  const int n = *samples > 0 ? *samples : 0;
  const int num = Count(pMics);
  const int m = std::min(nLength - nMeasured, n);
  if (nMeasured < nLength) {
    if (PlaybackActive(slots, n)) {
      *samples = 0;
      reset();
      return 0;
    }
    for (int i = 0; i < num; ++i) {
      const float* x = slots[pMics->ids[i]];
      float sum = means[i];
      double squares = levels[i];
      for (int j = 0; j < m; ++j) {
        sum += x[j];
        squares += x[j] * x[j];  // the square in float, summed in double
      }
      means[i] = sum;
      levels[i] = squares;
    }
    nMeasured += m;
    if (nMeasured == nLength) Conclude();
  }
  const int rest = n - m;
  *samples = rest;
  if (rest == 0) return 0;
  for (int i = 0; i < num; ++i) {
    float* x = slots[pMics->ids[i]];
    if (status[i] == 1) {
      // The measured samples are consumed: the block moves down by m.
      const float mean = means[i];
      for (int j = 0; j < rest; ++j) x[j] = x[m + j] - mean;
    } else {
      std::fill(x, x + rest, 0.0f);
    }
  }
  return 0;
}
