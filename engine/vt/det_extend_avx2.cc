// AVX2 form of the detector's path step: eight block lengths side by side,
// built with AVX2 alone (no FMA), so every sum and division rounds as in the
// portable form. Cells k .. k+3 fill the low halves of the registers and
// k+4 .. k+7 the high halves, so the four-cell transpose works within each
// half; the lengths left over go to the four-lane form.
#include <immintrin.h>

#include "engine/vt/det_extend.h"

namespace __kestrel4__ {

namespace {

// Eight cells from p: their path marks, sums, averages and carries as lanes.
inline void LoadCells(const ZVtCell* p, __m256& from, __m256& sum, __m256& avg, __m256& carry) {
  const float* f = reinterpret_cast<const float*>(p);
  const __m256 r0 = _mm256_loadu2_m128(f + 16, f);       // cells 0 | 4
  const __m256 r1 = _mm256_loadu2_m128(f + 20, f + 4);   // cells 1 | 5
  const __m256 r2 = _mm256_loadu2_m128(f + 24, f + 8);   // cells 2 | 6
  const __m256 r3 = _mm256_loadu2_m128(f + 28, f + 12);  // cells 3 | 7
  const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpacklo_ps(r2, r3);
  const __m256 t2 = _mm256_unpackhi_ps(r0, r1), t3 = _mm256_unpackhi_ps(r2, r3);
  from = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
  sum = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
  avg = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
  carry = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// The inverse: eight cells to p.
inline void StoreCells(ZVtCell* p, __m256 from, __m256 sum, __m256 avg, __m256 carry) {
  float* f = reinterpret_cast<float*>(p);
  const __m256 t0 = _mm256_unpacklo_ps(from, sum), t1 = _mm256_unpacklo_ps(avg, carry);
  const __m256 t2 = _mm256_unpackhi_ps(from, sum), t3 = _mm256_unpackhi_ps(avg, carry);
  _mm256_storeu2_m128(f + 16, f, _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0)));
  _mm256_storeu2_m128(f + 20, f + 4, _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2)));
  _mm256_storeu2_m128(f + 24, f + 8, _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0)));
  _mm256_storeu2_m128(f + 28, f + 12, _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2)));
}

}  // namespace

void z_vt_extend_avx2(const ZVtCell* Q, const int* prev, int nPrev, int T, float o, const ZVtCell& empty,
                      ZVtCell* R) {
  static_assert(sizeof(ZVtCell) == 4 * sizeof(float), "a cell is four lanes");
  const __m256 noPath = _mm256_set1_ps(empty.fAvg);
  const __m256i minLive = _mm256_set1_epi32(-2);
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256 vo = _mm256_set1_ps(o);
  const __m256 emptyFrom = _mm256_castsi256_ps(_mm256_set1_epi32(empty.nFrom));
  const __m256 emptySum = _mm256_set1_ps(empty.fSum), emptyAvg = _mm256_set1_ps(empty.fAvg);
  const __m256 emptyCarry = _mm256_set1_ps(empty.fCarry);
  int k = 1;
  for (; k + 7 < T; k += 8) {
    __m256 bestVal = noPath;
    __m256 best = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    __m256 bestSum = _mm256_setzero_ps(), bestCarry = _mm256_setzero_ps();
    for (int i = 0; i < nPrev; ++i) {
      const int idx = prev[i] * T + k - 1;
      __m256 from, sum, avg, carry;
      LoadCells(Q + idx, from, sum, avg, carry);
      const __m256 v = _mm256_add_ps(avg, carry);
      const __m256 live = _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_castps_si256(from), minLive));
      const __m256 take = _mm256_and_ps(_mm256_cmp_ps(v, bestVal, _CMP_GT_OQ), live);
      bestVal = _mm256_blendv_ps(bestVal, v, take);
      bestSum = _mm256_blendv_ps(bestSum, sum, take);
      bestCarry = _mm256_blendv_ps(bestCarry, carry, take);
      const __m256 at = _mm256_castsi256_ps(_mm256_add_epi32(_mm256_set1_epi32(idx), lane));
      best = _mm256_blendv_ps(best, at, take);
    }
    const __m256 found =
        _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_castps_si256(best), _mm256_set1_epi32(-1)));
    const __m256 sum = _mm256_add_ps(vo, bestSum);
    const __m256 len = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(k + 1), lane));
    const __m256 avg = _mm256_div_ps(sum, len);
    StoreCells(R + k, _mm256_blendv_ps(emptyFrom, best, found), _mm256_blendv_ps(emptySum, sum, found),
               _mm256_blendv_ps(emptyAvg, avg, found), _mm256_blendv_ps(emptyCarry, bestCarry, found));
  }
  z_vt_extend_sse2_from(k, Q, prev, nPrev, T, o, empty, R);
}

}  // namespace __kestrel4__
