// AVX2 path of the converter's sums, compiled with -mavx2 -mno-fma: eight
// lanes a register, separate multiplies and adds (never fused).
#include <emmintrin.h>
#include <immintrin.h>
#include <xmmintrin.h>

#include "engine/rs/rs_kernels.h"
#include "engine/rs/rs_kernels_lanes.h"

namespace __kestrel4__ {

namespace {

struct Avx2 {
  typedef __m256 Reg;
  static constexpr int kWidth = 8;
  static Reg Zero() { return _mm256_setzero_ps(); }
  static Reg Set1(float v) { return _mm256_set1_ps(v); }
  static Reg Load(const float* p) { return _mm256_loadu_ps(p); }
  static Reg Mul(Reg a, Reg b) { return _mm256_mul_ps(a, b); }
  static Reg Add(Reg a, Reg b) { return _mm256_add_ps(a, b); }
  static void Store(float* p, Reg v) { _mm256_storeu_ps(p, v); }
};


// Four lanes for the split and merge transposes.
struct Sse2Quad {
  typedef __m128 Reg;
  typedef __m128i Mask;
  static Reg Load(const float* p) { return _mm_loadu_ps(p); }
  static void Store(float* p, Reg v) { _mm_storeu_ps(p, v); }
  static void Transpose(Reg& a, Reg& b, Reg& c, Reg& d) { _MM_TRANSPOSE4_PS(a, b, c, d); }
  static Mask NoMask() { return _mm_setzero_si128(); }
  static Mask AddSpecial(Mask m, Reg v) {
    const __m128i e = _mm_set1_epi32(0x7F800000);
    return _mm_or_si128(m, _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(v), e), e));
  }
  static bool Any(Mask m) { return _mm_movemask_epi8(m) != 0; }
};

}  // namespace

const ZRsKernels kRsKernelsAvx2 = {"avx2", rs_lanes::PhaseSum<Avx2>, rs_lanes::Split<Sse2Quad>,
                                    rs_lanes::Merge<Sse2Quad>};

}  // namespace __kestrel4__
