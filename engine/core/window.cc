/*
 * Writes n single-precision Hamming coefficients; 2i·pi is formed in float before the division by
 * span − 1.
 */
#include "engine/core/window.h"

#include <cmath>

namespace __kestrel4__ {

void z_hamming_window(float* w, int n, int span, float b) {
  const float pi = 3.1415927f;
  for (int i = 0; i < n; ++i) {
    const float arg = (static_cast<float>(2 * i) * pi) / static_cast<float>(span - 1);
    w[i] = 0.54f - b * cosf(arg);
  }
}

}  // namespace __kestrel4__
