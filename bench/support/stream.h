// The memory floor of a kernel that reads a block of weights once: reading
// the same bytes with eight independent sums and nothing else.
#ifndef KESTREL_BENCH_SUPPORT_STREAM_H
#define KESTREL_BENCH_SUPPORT_STREAM_H

#include <cstddef>

namespace bench_support {

// The sum of n floats read once, front to back (AVX2 where the processor
// has it); its time is the time the bytes take to arrive.
float StreamSum(const float* p, size_t n);

}  // namespace bench_support

#endif  // KESTREL_BENCH_SUPPORT_STREAM_H
