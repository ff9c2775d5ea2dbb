/*
 * Sums n floats, read front to back, with AVX2 on x86-64 processors that report it and the
 * portable loop otherwise. Both keep eight independent sums so that additions need not wait on one
 * another, then fold them and add the remaining floats one by one.
 */
#include "bench/support/stream.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace bench_support {

namespace {

float StreamSumPortable(const float* p, size_t n) {
  float s[8] = {};
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (int j = 0; j < 8; ++j) s[j] += p[i + j];
  float t = 0.0f;
  for (int j = 0; j < 8; ++j) t += s[j];
  for (; i < n; ++i) t += p[i];
  return t;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) float StreamSumAvx2(const float* p, size_t n) {
  __m256 s[8];
  for (int i = 0; i < 8; ++i) s[i] = _mm256_setzero_ps();
  size_t i = 0;
  // Each step reads 64 floats into eight vector sums; for example, n = 100 leaves 36 floats for
  // the scalar tail.
  for (; i + 64 <= n; i += 64)
    for (int j = 0; j < 8; ++j) s[j] = _mm256_add_ps(s[j], _mm256_loadu_ps(p + i + 8 * j));
  for (int j = 1; j < 8; ++j) s[0] = _mm256_add_ps(s[0], s[j]);
  alignas(32) float out[8];
  _mm256_store_ps(out, s[0]);
  float t = 0.0f;
  for (int j = 0; j < 8; ++j) t += out[j];
  for (; i < n; ++i) t += p[i];
  return t;
}
#endif

}  // namespace

float StreamSum(const float* p, size_t n) {
#if defined(__x86_64__)
  // The processor is checked on every call.
  if (__builtin_cpu_supports("avx2")) return StreamSumAvx2(p, n);
#endif
  return StreamSumPortable(p, n);
}

}  // namespace bench_support
