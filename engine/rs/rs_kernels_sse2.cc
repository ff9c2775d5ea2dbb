// SSE2 path of the converter's sums, compiled with -msse2: four lanes a
// register, separate multiplies and adds.
#include <emmintrin.h>
#include <xmmintrin.h>

#include "engine/rs/rs_kernels.h"
#include "engine/rs/rs_kernels_lanes.h"
#include "engine/rs/rs_sse2_quad.h"

namespace __kestrel4__ {

namespace {

struct Sse2 {
  typedef __m128 Reg;
  static constexpr int kWidth = 4;
  static Reg Zero() { return _mm_setzero_ps(); }
  static Reg Set1(float v) { return _mm_set1_ps(v); }
  static Reg Load(const float* p) { return _mm_loadu_ps(p); }
  static Reg Mul(Reg a, Reg b) { return _mm_mul_ps(a, b); }
  static Reg Add(Reg a, Reg b) { return _mm_add_ps(a, b); }
  static void Store(float* p, Reg v) { _mm_storeu_ps(p, v); }
};

}  // namespace

const ZRsKernels kRsKernelsSse2 = {"sse2", rs_lanes::PhaseSum<Sse2>, rs_lanes::Split<Sse2Quad>,
                                    rs_lanes::Merge<Sse2Quad>};

}  // namespace __kestrel4__
