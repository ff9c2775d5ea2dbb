// AVX2 path of the converter's sums, compiled with -mavx2 -mno-fma: eight
// lanes a register, separate multiplies and adds (never fused).
#include <emmintrin.h>
#include <immintrin.h>
#include <xmmintrin.h>

#include "engine/rs/rs_kernels.h"
#include "engine/rs/rs_kernels_lanes.h"
#include "engine/rs/rs_sse2_quad.h"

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

}  // namespace

const ZRsKernels kRsKernelsAvx2 = {"avx2", rs_lanes::PhaseSum<Avx2>, rs_lanes::Split<Sse2Quad>,
                                    rs_lanes::Merge<Sse2Quad>};

}  // namespace __kestrel4__
