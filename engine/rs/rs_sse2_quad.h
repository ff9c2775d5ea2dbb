// Four SSE lanes for the converter's split and merge transposes, shared by
// its SSE2 and AVX2 paths. Kept in an unnamed namespace so that each path's
// file compiles its own copy with its own instruction set: one shared inline
// definition could let the linker hand the AVX2 encoding to the SSE2 path.
#ifndef KESTREL_RS_RS_SSE2_QUAD_H
#define KESTREL_RS_RS_SSE2_QUAD_H

#include <emmintrin.h>
#include <xmmintrin.h>

namespace __kestrel4__ {
namespace {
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
}  // namespace __kestrel4__

#endif
