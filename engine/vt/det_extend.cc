#include "engine/vt/det_extend.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace __kestrel4__ {

namespace {

// One cell of the portable form, also the SIMD form's tail. A cell continues
// a predecessor only when that one beats the score of no path (the empty
// cell's average), so a live cell whose score is not a number or has sunk
// to that level starts nothing.
inline void ExtendOne(const ZVtCell* Q, const int* prev, int nPrev, int T, float o, const ZVtCell& empty, int k,
                      ZVtCell* R) {
  int best = -1;
  float bestVal = empty.fAvg;
  for (int i = 0; i < nPrev; ++i) {
    const int idx = prev[i] * T + k - 1;
    const ZVtCell& q = Q[idx];
    if (q.nFrom < -1) continue;
    const float v = q.fAvg + q.fCarry;
    if (v > bestVal) {
      bestVal = v;
      best = idx;
    }
  }
  if (best >= 0) {
    const float sum = o + Q[best].fSum;
    R[k] = ZVtCell{best, sum, sum / static_cast<float>(k + 1), Q[best].fCarry};
  } else {
    R[k] = empty;
  }
}

}  // namespace

void z_vt_extend_ref(const ZVtCell* Q, const int* prev, int nPrev, int T, float o, const ZVtCell& empty,
                     ZVtCell* R) {
  for (int k = 1; k < T; ++k) ExtendOne(Q, prev, nPrev, T, o, empty, k, R);
}

#if defined(__SSE2__)
// Four block lengths k .. k+3 side by side: the four predecessor cells of
// each predecessor state are neighbours in memory, so a load of four cells
// and a transpose give their path marks, sums, averages and carries as
// lanes. The best one's sum and carry ride along with its index, so no cell
// is read twice.
void z_vt_extend_sse2_from(int k, const ZVtCell* Q, const int* prev, int nPrev, int T, float o,
                           const ZVtCell& empty, ZVtCell* R) {
  static_assert(sizeof(ZVtCell) == 4 * sizeof(float), "a cell is four lanes");
  const __m128 noPath = _mm_set1_ps(empty.fAvg);
  const __m128i minLive = _mm_set1_epi32(-2);
  const __m128i lane = _mm_set_epi32(3, 2, 1, 0);
  const __m128 vo = _mm_set1_ps(o);
  const __m128 emptyFrom = _mm_castsi128_ps(_mm_set1_epi32(empty.nFrom));
  const __m128 emptySum = _mm_set1_ps(empty.fSum), emptyAvg = _mm_set1_ps(empty.fAvg);
  const __m128 emptyCarry = _mm_set1_ps(empty.fCarry);
  for (; k + 3 < T; k += 4) {
    __m128 bestVal = noPath;
    __m128i best = _mm_set1_epi32(-1);
    __m128 bestSum = _mm_setzero_ps(), bestCarry = _mm_setzero_ps();
    for (int i = 0; i < nPrev; ++i) {
      const int idx = prev[i] * T + k - 1;
      const float* q = reinterpret_cast<const float*>(Q + idx);
      __m128 from = _mm_loadu_ps(q), sum = _mm_loadu_ps(q + 4), avg = _mm_loadu_ps(q + 8),
             carry = _mm_loadu_ps(q + 12);
      _MM_TRANSPOSE4_PS(from, sum, avg, carry);
      const __m128 v = _mm_add_ps(avg, carry);
      const __m128 live = _mm_castsi128_ps(_mm_cmpgt_epi32(_mm_castps_si128(from), minLive));
      const __m128 take = _mm_and_ps(_mm_cmpgt_ps(v, bestVal), live);
      const __m128i takeI = _mm_castps_si128(take);
      bestVal = _mm_or_ps(_mm_and_ps(take, v), _mm_andnot_ps(take, bestVal));
      bestSum = _mm_or_ps(_mm_and_ps(take, sum), _mm_andnot_ps(take, bestSum));
      bestCarry = _mm_or_ps(_mm_and_ps(take, carry), _mm_andnot_ps(take, bestCarry));
      const __m128i at = _mm_add_epi32(_mm_set1_epi32(idx), lane);
      best = _mm_or_si128(_mm_and_si128(takeI, at), _mm_andnot_si128(takeI, best));
    }
    const __m128 found = _mm_castsi128_ps(_mm_cmpgt_epi32(best, _mm_set1_epi32(-1)));
    const __m128 sum = _mm_add_ps(vo, bestSum);
    const __m128 len = _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(k + 1), lane));
    const __m128 avg = _mm_div_ps(sum, len);
    __m128 c0 = _mm_or_ps(_mm_and_ps(found, _mm_castsi128_ps(best)), _mm_andnot_ps(found, emptyFrom));
    __m128 c1 = _mm_or_ps(_mm_and_ps(found, sum), _mm_andnot_ps(found, emptySum));
    __m128 c2 = _mm_or_ps(_mm_and_ps(found, avg), _mm_andnot_ps(found, emptyAvg));
    __m128 c3 = _mm_or_ps(_mm_and_ps(found, bestCarry), _mm_andnot_ps(found, emptyCarry));
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    float* r = reinterpret_cast<float*>(R + k);
    _mm_storeu_ps(r, c0);
    _mm_storeu_ps(r + 4, c1);
    _mm_storeu_ps(r + 8, c2);
    _mm_storeu_ps(r + 12, c3);
  }
  for (; k < T; ++k) ExtendOne(Q, prev, nPrev, T, o, empty, k, R);
}

void z_vt_extend_sse2(const ZVtCell* Q, const int* prev, int nPrev, int T, float o, const ZVtCell& empty,
                      ZVtCell* R) {
  z_vt_extend_sse2_from(1, Q, prev, nPrev, T, o, empty, R);
}
#endif

ZVtExtendFn z_vt_extend_fn(ZTilePath path) {
#if defined(__x86_64__) || defined(__i386__)
  if (path == kTilePathAvx2 || path == kTilePathAvx512) return z_vt_extend_avx2;
#endif
#if defined(__SSE2__)
  if (path != kTilePathRef) return z_vt_extend_sse2;
#endif
  (void)path;
  return z_vt_extend_ref;
}

}  // namespace __kestrel4__
