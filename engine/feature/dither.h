// The features' dither, drawn a frame at a time: the same Gaussian values, in
// the same order, as one z_randgauss() per sample, and the process-wide
// lrand48 generator left exactly where those calls would have left it.
//
// The speed comes from running the generator's 48-bit recurrence here (read
// from and written back to the C library's state once per call) and from a
// cosine that never calls the library unless the product's float rounding is
// in doubt; see dither.cc for why the bits cannot differ.
#ifndef KESTREL_FEATURE_DITHER_H
#define KESTREL_FEATURE_DITHER_H

namespace __kestrel4__ {

// Most samples one internal batch holds; longer calls are cut into batches.
constexpr int kDitherBatch = 256;

// x[j] += z_randgauss() for j = 0 .. n - 1, in that order. Not thread-safe,
// like lrand48 itself. n <= 0 draws nothing.
void z_add_dither(float* x, int n);

// out[j] = float(double(sqrtf(-2 logf(u1[j]))) * cos(2 pi u2[j])) with the
// cosine in double, as z_randgauss() computes it from its two uniforms in
// (0, 1]; n at most kDitherBatch.
void z_gauss_from_uniforms(const float* u1, const float* u2, int n, float* out);

}  // namespace __kestrel4__

#endif
