// Batched Box-Muller over the process-wide lrand48 generator.
//
// Bits: every value is the one z_randgauss() returns.
// - The uniforms come from the generator's own recurrence
//   X <- (0x5DEECE66D X + 11) mod 2^48, lrand48() = X >> 17; seed48() hands
//   over the library's state before the batch and takes the advanced one
//   back after it, so interleaved lrand48() calls see the same sequence.
// - logf stays the library's: its last bit is the library's choice.
// - sqrtf, the double conversions and products are correctly rounded IEEE
//   operations, identical wherever they run.
// - The double cosine is computed here (argument reduction by pi/2 in three
//   parts, the classic sine and cosine polynomials) to better than 2^-45
//   relative even next to its zeros; the library's is within one unit in
//   the last place (glibc and bionic alike), 2^-52 relative. The float
//   result is round_f(round_d(r cos t)); it is taken from our cosine only
//   when our product moved by 2^-39 of itself either way still rounds to
//   the same float, which, both roundings being monotonic, is then the
//   float the library's cosine gives too. About one sample in 25 000 lands
//   that near a float boundary and calls the library.
#include "engine/feature/dither.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace __kestrel4__ {

namespace {

constexpr uint64_t kLcgMul = 0x5DEECE66Dull;
constexpr uint64_t kLcgAdd = 0xB;
constexpr uint64_t kLcgMask = (uint64_t{1} << 48) - 1;

// pi/2 in three 33-bit parts (n * part is exact for the n <= 4 of an angle
// in (0, 2 pi]) and the remainder, as in the classic argument reduction.
constexpr double kInvPio2 = 6.36619772367581382433e-01;
constexpr double kPio2_1 = 1.57079632673412561417e+00;
constexpr double kPio2_2 = 6.07710050630396597660e-11;
constexpr double kPio2_3 = 2.02226624871116645580e-21;
constexpr double kPio2_3t = 8.47842766036889956997e-32;
// Adding and subtracting 1.5 * 2^52 rounds a small double to an integer.
constexpr double kRoundShift = 6755399441055744.0;

// Relative half-width of the interval that must round to one float: covers
// our cosine's and the library's errors with a wide margin, and the rounding
// of the product r * cos.
constexpr double kMargin = 1.0 / 549755813888.0;  // 2^-39

inline uint64_t Bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

inline double FromBits(uint64_t b) {
  double v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

inline uint64_t Step(uint64_t x) { return (kLcgMul * x + kLcgAdd) & kLcgMask; }

// The recurrence taken four steps at a time, so that four independent
// chains fill the batch instead of one serial one (products mod 2^64 keep the
// low 48 bits right).
constexpr uint64_t kLcgMul2 = (kLcgMul * kLcgMul) & kLcgMask;
constexpr uint64_t kLcgAdd2 = ((kLcgMul + 1) * kLcgAdd) & kLcgMask;
constexpr uint64_t kLcgMul4 = (kLcgMul2 * kLcgMul2) & kLcgMask;
constexpr uint64_t kLcgAdd4 = ((kLcgMul2 + 1) * kLcgAdd2) & kLcgMask;

// The generator's 2n next values, as z_randuniform() turns them into floats
// (u1 from the even draws, u2 from the odd ones); returns the state after
// them.
uint64_t DrawUniforms(uint64_t x, int n, float* u1, float* u2) {
  if (n <= 0) return x;
  int32_t raw[2 * kDitherBatch + 2];  // a batch of 2n draws may overrun by two
  uint64_t a = Step(x), b = Step(a), c = Step(b), d = Step(c);
  uint64_t held[4] = {a, b, c, d};
  const int draws = 2 * n;
  for (int j = 0; j < draws; j += 4) {
    held[0] = a;
    held[1] = b;
    held[2] = c;
    held[3] = d;
    raw[j] = static_cast<int32_t>(a >> 17);
    raw[j + 1] = static_cast<int32_t>(b >> 17);
    raw[j + 2] = static_cast<int32_t>(c >> 17);
    raw[j + 3] = static_cast<int32_t>(d >> 17);
    a = (kLcgMul4 * a + kLcgAdd4) & kLcgMask;
    b = (kLcgMul4 * b + kLcgAdd4) & kLcgMask;
    c = (kLcgMul4 * c + kLcgAdd4) & kLcgMask;
    d = (kLcgMul4 * d + kLcgAdd4) & kLcgMask;
  }
  for (int j = 0; j < n; ++j) {
    u1[j] = static_cast<float>((raw[2 * j] + 1.0) / 2147483649.0);
    u2[j] = static_cast<float>((raw[2 * j + 1] + 1.0) / 2147483649.0);
  }
  // The last draw's chain value is the state lrand48 would hold now.
  return held[(draws - 1) % 4];
}

}  // namespace

#if defined(__x86_64__) && !defined(__clang__)
// Twice the lanes for the cosine where the processor has them; the same
// operations in the same order, so the same bits.
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void z_gauss_from_uniforms(const float* u1, const float* u2, int n, float* out) {
  // Separate loops, none with a branch, so that the compiler vectorises all
  // but the library's logf.
  float r[kDitherBatch];
  double c[kDitherBatch];
  int32_t doubt[kDitherBatch];
  for (int j = 0; j < n; ++j) r[j] = logf(u1[j]);
  for (int j = 0; j < n; ++j) r[j] = sqrtf(-2.0f * r[j]);

  for (int j = 0; j < n; ++j) {
    const double t = 2.0 * M_PI * u2[j];
    // The quadrant n sits in the low bits of the shifted sum.
    const double shifted = t * kInvPio2 + kRoundShift;
    const double fn = shifted - kRoundShift;
    const uint64_t q = Bits(shifted) & 3;
    const double y = ((t - fn * kPio2_1) - fn * kPio2_2) - (fn * kPio2_3 + fn * kPio2_3t);
    const double z = y * y;
    const double s = y + (z * y) * (-1.66666666666666324348e-01 +
                                    z * (8.33333333332248946124e-03 +
                                         z * (-1.98412698298579493134e-04 +
                                              z * (2.75573137070700676789e-06 +
                                                   z * (-2.50507602534068634195e-08 + z * 1.58969099521155010221e-10)))));
    const double hz = 0.5 * z;
    const double w = 1.0 - hz;
    const double cr = z * (4.16666666666666019037e-02 +
                           z * (-1.38888888888741095749e-03 +
                                z * (2.48015872894767294178e-05 +
                                     z * (-2.75573143513906633035e-07 +
                                          z * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11)))));
    const double co = w + (((1.0 - w) - hz) + z * cr);
    // Quadrants 0..3 give cos, -sin, -cos, sin: select and negate by bits.
    const uint64_t odd = uint64_t{0} - (q & 1);
    const uint64_t negate = ((q + 1) >> 1 & 1) << 63;
    c[j] = FromBits(((Bits(s) & odd) | (Bits(co) & ~odd)) ^ negate);
  }

  for (int j = 0; j < n; ++j) {
    const double p = static_cast<double>(r[j]) * c[j];
    const double d = std::fabs(p) * kMargin;
    const float lo = static_cast<float>(p - d);
    const float hi = static_cast<float>(p + d);
    out[j] = static_cast<float>(p);
    doubt[j] = lo != hi;
  }
  for (int j = 0; j < n; ++j) {
    if (doubt[j] != 0) out[j] = static_cast<float>(static_cast<double>(r[j]) * std::cos(2.0 * M_PI * u2[j]));
  }
}

void z_add_dither(float* x, int n) {
  if (n <= 0) return;
  unsigned short seed[3] = {0, 0, 0};
  const unsigned short* held = seed48(seed);
  uint64_t state = uint64_t{held[0]} | (uint64_t{held[1]} << 16) | (uint64_t{held[2]} << 32);

  float u1[kDitherBatch];
  float u2[kDitherBatch];
  float g[kDitherBatch];
  for (int done = 0; done < n;) {
    const int m = n - done < kDitherBatch ? n - done : kDitherBatch;
    state = DrawUniforms(state, m, u1, u2);
    z_gauss_from_uniforms(u1, u2, m, g);
    float* xs = x + done;
    for (int j = 0; j < m; ++j) xs[j] += g[j];
    done += m;
  }

  seed[0] = static_cast<unsigned short>(state & 0xFFFF);
  seed[1] = static_cast<unsigned short>((state >> 16) & 0xFFFF);
  seed[2] = static_cast<unsigned short>((state >> 32) & 0xFFFF);
  seed48(seed);
}

}  // namespace __kestrel4__
