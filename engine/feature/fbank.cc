/*
 * Builds and applies triangular mel banks and conditions frames: z_init_melbank once at set-up,
 * then per frame z_dc_preemph before windowing and the FFT, z_apply_melbank on the power spectrum
 * and z_floor_log on its filter energies.
 */
#include "engine/feature/fbank.h"

#include <cmath>
#include <vector>

namespace __kestrel4__ {

float z_mel(float hz) { return logf(hz / 700.0f + 1.0f) * 1127.0f; }

void z_init_melbank(int sampleRate, int fftLen, float loHz, float hiHz, bool shifted, ZVec* boundaries,
                    ZVec* weights) {
  const int P = boundaries->len;
  if (P < 3) return;
  const float mlo = z_mel(loHz);
  const float mhi = z_mel(hiHz);
  std::vector<float> m(P);  // set-up only, never on the audio path
  if (shifted) {
    const float step = (mhi - mlo) / static_cast<float>(P - 2);
    for (int i = 0; i < P; ++i) m[i] = mlo + step * static_cast<float>(i - 1);
  } else {
    const float step = (mhi - mlo) / static_cast<float>(P - 1);
    for (int i = 0; i < P; ++i) m[i] = mlo + step * static_cast<float>(i);
  }
  const float binHz = static_cast<float>(sampleRate) / static_cast<float>(fftLen);
  float* b = boundaries->data;
  float* w = weights->data;
  for (int i = 0; i <= fftLen / 2 && i < weights->len; ++i) {
    const float g = z_mel(binHz * static_cast<float>(i));
    if (g <= m[0] || g >= m[P - 1]) continue;
    int j = 0;
    while (j < P - 2 && !(m[j] <= g && g <= m[j + 1])) ++j;
    // A zero entry means unset, so an interval keeps its first bin while b[j + 1] follows each
    // later bin; bins run upwards, so b[j + 1] ends one past j's last bin, which is where interval
    // j + 1 starts.
    if (b[j] == 0.0f) b[j] = static_cast<float>(i);
    b[j + 1] = static_cast<float>(i + 1);
    // The weight is 1 at point j and 0 at point j + 1: the falling edge of filter j − 1, while
    // filter j's rising edge over the same bins is 1 − w.
    w[i] = (m[j + 1] - g) / (m[j + 1] - m[j]);
  }
}

void z_apply_melbank(const float* power, const ZVec* boundaries, const ZVec* weights, float* out) {
  const int P = boundaries->len;
  const float* b = boundaries->data;
  const float* w = weights->data;
  for (int j = 0; j <= P - 2; ++j) {
    float A = 0.0f;  // falling edge of filter j - 1 (weight w)
    float S = 0.0f;  // all power of the interval
    const int end = static_cast<int>(b[j + 1]);
    for (int i = static_cast<int>(b[j]); i < end; ++i) {
      float p = power[i] * w[i];
      A += p;
      S += power[i];
    }
    // out[j] is assigned before the next interval adds its falling edge to it, so out needs no
    // clearing beforehand.
    if (j < P - 2) out[j] = S - A;  // rising edge of filter j: weight 1 - w
    if (j > 0) out[j - 1] += A;
  }
}

void z_dc_preemph(float* x, int n, float a) {
  if (n <= 0) return;
  float sum = 0.0f;
  for (int j = 0; j < n; ++j) sum += x[j];
  const float mean = sum / static_cast<float>(n);
  for (int j = 0; j < n; ++j) x[j] -= mean;
  // Runs backwards so x[j − 1] is still unemphasised when it is used; x[0] becomes (1 − a)·x[0],
  // e.g. 0.03·x[0] for a = 0.97.
  for (int j = n - 1; j >= 1; --j) x[j] -= a * x[j - 1];
  x[0] -= a * x[0];
}

void z_floor_log(float* x, int n) {
  for (int j = 0; j < n; ++j) {
    if (x[j] < 1e-7f) x[j] = 1e-7f;
    x[j] = logf(x[j]);
  }
}

}  // namespace __kestrel4__
