// The lane-parallel sum shared by the SIMD paths of the converter, written
// once over a register type V (Reg, kWidth, Zero, Set1, Load, Mul, Add,
// Store). Included only by the per-path files, each with its own V inside an
// anonymous namespace, so no instantiation is shared between flag sets.
//
// Up to eight registers of lanes take the same tap together: eight
// independent sums hide the adder's latency, so the loop runs at the rate of
// the multiplies and adds instead of one add after another. The lanes past
// the last group of eight take just enough registers, placed to end at the
// last lane; lanes computed twice get the same value again.
#ifndef KESTREL_RS_RS_KERNELS_LANES_H
#define KESTREL_RS_RS_KERNELS_LANES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

template <class V>
inline void GroupOf(int u, const float* coef, const int* offsets, int taps, const float* poly, float* out) {
  switch (u) {
    case 1: Group<V, 1>(coef, offsets, taps, poly, out); break;
    case 2: Group<V, 2>(coef, offsets, taps, poly, out); break;
    case 3: Group<V, 3>(coef, offsets, taps, poly, out); break;
    case 4: Group<V, 4>(coef, offsets, taps, poly, out); break;
    case 5: Group<V, 5>(coef, offsets, taps, poly, out); break;
    case 6: Group<V, 6>(coef, offsets, taps, poly, out); break;
    case 7: Group<V, 7>(coef, offsets, taps, poly, out); break;
    default: Group<V, 8>(coef, offsets, taps, poly, out); break;
  }
}

template <class V>
void PhaseSum(const float* coef, const int* offsets, int taps, const float* poly, int lanes, float* out) {
  constexpr int W = V::kWidth;
  if (lanes < W) {
    for (int n = 0; n < lanes; ++n) {
      float acc = 0.0f;
      for (int t = 0; t < taps; ++t) {
        const float p = coef[t] * poly[offsets[t] + n];
        acc = acc + p;
      }
      out[n] = acc;
    }
    return;
  }
  int n = 0;
  for (; n + 8 * W <= lanes; n += 8 * W) Group<V, 8>(coef, offsets, taps, poly + n, out + n);
  const int rest = lanes - n;
  if (rest == 0) return;
  if (n > 0) {
    // Just enough registers for the rest, ending at the last lane.
    const int u = (rest + W - 1) / W;
    GroupOf<V>(u, coef, offsets, taps, poly + (lanes - u * W), out + (lanes - u * W));
  } else {
    const int u = lanes / W;
    GroupOf<V>(u, coef, offsets, taps, poly, out);
    if (lanes % W != 0) Group<V, 1>(coef, offsets, taps, poly + (lanes - W), out + (lanes - W));
  }
}

// The polyphase split and the merge of the rows' outputs through 4 x 4
// transposes, on a four-lane type Q (Reg, Mask, Load, Store, Transpose,
// NoMask, AddSpecial, Any), when M (or L) is a multiple of 4; the cells
// outside whole groups of four go one by one.
template <class Q>
bool Split(const float* src, int n, int M, int blocks, int stride, float* dst) {
  int j = 0;
  typename Q::Mask mask = Q::NoMask();
  if (M % 4 == 0) {
    const int whole = std::min(blocks, n / M);  // blocks entirely inside the input
    for (; j + 4 <= whole; j += 4) {
      const float* s = src + static_cast<size_t>(j) * M;
      for (int r = 0; r < M; r += 4) {
        typename Q::Reg a = Q::Load(s + r), b = Q::Load(s + M + r), c = Q::Load(s + 2 * M + r),
                        d = Q::Load(s + 3 * M + r);
        mask = Q::AddSpecial(Q::AddSpecial(Q::AddSpecial(Q::AddSpecial(mask, a), b), c), d);
        Q::Transpose(a, b, c, d);
        float* o = dst + static_cast<size_t>(r) * stride + j;
        Q::Store(o, a);
        Q::Store(o + stride, b);
        Q::Store(o + 2 * stride, c);
        Q::Store(o + 3 * stride, d);
      }
    }
  }
  bool special = Q::Any(mask);
  for (; j < blocks; ++j) {
    for (int r = 0; r < M && j * M + r < n; ++r) {
      uint32_t v;
      std::memcpy(&v, src + static_cast<size_t>(j) * M + r, sizeof v);
      std::memcpy(dst + static_cast<size_t>(r) * stride + j, &v, sizeof v);
      special = special || (v & 0x7F800000u) == 0x7F800000u;
    }
  }
  return special;
}

template <class Q>
void Merge(const float* rows, int stride, int L, int blocks, float* dst) {
  int j = 0;
  if (L % 4 == 0) {
    for (; j + 4 <= blocks; j += 4) {
      for (int i = 0; i < L; i += 4) {
        const float* r = rows + static_cast<size_t>(i) * stride + j;
        typename Q::Reg a = Q::Load(r), b = Q::Load(r + stride), c = Q::Load(r + 2 * stride),
                        d = Q::Load(r + 3 * stride);
        Q::Transpose(a, b, c, d);
        float* o = dst + static_cast<size_t>(j) * L + i;
        Q::Store(o, a);
        Q::Store(o + L, b);
        Q::Store(o + 2 * L, c);
        Q::Store(o + 3 * L, d);
      }
    }
  }
  for (; j < blocks; ++j)
    for (int i = 0; i < L; ++i) dst[static_cast<size_t>(j) * L + i] = rows[static_cast<size_t>(i) * stride + j];
}

}  // namespace rs_lanes
}  // namespace __kestrel4__

#endif
