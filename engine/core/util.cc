#include "engine/core/util.h"

#include <cmath>
#include <cstdlib>

namespace __kestrel4__ {

int z_gcd(int a, int b) {
  while (true) {
    a %= b;
    if (a == 0) return std::abs(b);
    b %= a;
    if (b == 0) return std::abs(a);
  }
}

int z_lcm(int a, int b) {
  int g = z_gcd(a, b);
  return g * (a / g) * (b / g);
}

float z_randuniform() {
  return static_cast<float>((lrand48() + 1.0) / 2147483649.0);
}

float z_randgauss() {
  float u1 = z_randuniform();
  float u2 = z_randuniform();
  float r = sqrtf(-2.0f * logf(u1));
  return static_cast<float>(static_cast<double>(r) * std::cos(2.0 * M_PI * u2));
}

float z_log_add(float a, float b) {
  float hi = a > b ? a : b;
  float lo = a > b ? b : a;
  float d = lo - hi;
  // The logarithm is taken in double and rounded to float; the sum is a
  // float addition.
  float r = d < -20.0f ? hi : hi + static_cast<float>(std::log(1.0 + expf(d)));
  return r < -5.0e9f ? -1.0e10f : r;
}

}  // namespace __kestrel4__
