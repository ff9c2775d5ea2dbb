// The Hamming window, 0.54 - b cos(2 pi i / (span - 1)), in single precision
// as the engine's analysis frames use it. Two coefficients b are in use and
// must stay apart, because the models and thresholds were tuned on the
// windows exactly as they are: the filter-bank extractors and the silence
// checker use 0.45999998f (one float step below 0.46f), the localiser 0.46f
// over frames shorter than its transform. The resampler's design window
// (fa_hamming, engine/rs/filter_design.h) is computed in double and mirrored,
// like the other design windows beside it, and stays with them.
#ifndef KESTREL_CORE_WINDOW_H
#define KESTREL_CORE_WINDOW_H

namespace __kestrel4__ {

constexpr float kHammingFeatureB = 0.45999998f;
constexpr float kHammingLocaliserB = 0.46f;

// Writes entries 0 .. n - 1 of the window of the given span and coefficient
// b (the rest of w is untouched).
void z_hamming_window(float* w, int n, int span, float b);

// The filter-bank window: L entries over a span of L.
inline void z_hamming(float* w, int L) { z_hamming_window(w, L, L, kHammingFeatureB); }

}  // namespace __kestrel4__

#endif
