// The lane-parallel sum shared by the SIMD paths of the converter, written
// once over a register type V (Reg, kWidth, Zero, Set1, Load, Mul, Add,
// Store). Included only by the per-path files, each with its own V inside an
// anonymous namespace, so no instantiation is shared between flag sets.
//
// Up to eight registers of lanes take the same tap together: eight
// independent sums hide the adder's latency, so the loop runs at the rate of
// loads and multiplies instead of one add after another. A last group that
// does not fill is moved back to end at the last lane; the lanes it repeats
// get the same value again.
#ifndef KESTREL_RS_RS_KERNELS_LANES_H
#define KESTREL_RS_RS_KERNELS_LANES_H

namespace __kestrel4__ {
namespace rs_lanes {

template <class V, int U>
inline void Group(const float* coef, const int* offsets, int taps, const float* poly, float* out) {
  typename V::Reg acc[U];
#pragma GCC unroll 8
  for (int u = 0; u < U; ++u) acc[u] = V::Zero();
  for (int t = 0; t < taps; ++t) {
    const typename V::Reg c = V::Set1(coef[t]);
    const float* p = poly + offsets[t];
#pragma GCC unroll 8
    for (int u = 0; u < U; ++u) acc[u] = V::Add(acc[u], V::Mul(c, V::Load(p + u * V::kWidth)));
  }
#pragma GCC unroll 8
  for (int u = 0; u < U; ++u) V::Store(out + u * V::kWidth, acc[u]);
}

template <class V, int U>
inline bool Groups(const float* coef, const int* offsets, int taps, const float* poly, int lanes, float* out) {
  constexpr int G = U * V::kWidth;
  if (lanes < G) return false;
  int n = 0;
  for (; n + G <= lanes; n += G) Group<V, U>(coef, offsets, taps, poly + n, out + n);
  if (n < lanes) Group<V, U>(coef, offsets, taps, poly + (lanes - G), out + (lanes - G));
  return true;
}

template <class V>
void PhaseSum(const float* coef, const int* offsets, int taps, const float* poly, int lanes, float* out) {
  if (Groups<V, 8>(coef, offsets, taps, poly, lanes, out)) return;
  if (Groups<V, 4>(coef, offsets, taps, poly, lanes, out)) return;
  if (Groups<V, 1>(coef, offsets, taps, poly, lanes, out)) return;
  for (int n = 0; n < lanes; ++n) {
    float acc = 0.0f;
    for (int t = 0; t < taps; ++t) {
      const float p = coef[t] * poly[offsets[t] + n];
      acc = acc + p;
    }
    out[n] = acc;
  }
}

// Any infinity or NaN makes its product with zero a NaN, which then stays in
// the sum; finite values give zeros.
template <class V>
bool AllFinite(const float* x, int n) {
  constexpr int W = V::kWidth;
  const typename V::Reg zero = V::Zero();
  typename V::Reg acc[4] = {zero, zero, zero, zero};
  int j = 0;
  for (; j + 4 * W <= n; j += 4 * W) {
#pragma GCC unroll 4
    for (int u = 0; u < 4; ++u) acc[u] = V::Add(acc[u], V::Mul(V::Load(x + j + u * W), zero));
  }
  float lanes[4 * W];
#pragma GCC unroll 4
  for (int u = 0; u < 4; ++u) V::Store(lanes + u * W, acc[u]);
  float s = 0.0f;
  for (float v : lanes) s += v;
  for (; j < n; ++j) s += x[j] * 0.0f;
  return s == s;
}

}  // namespace rs_lanes
}  // namespace __kestrel4__

#endif
