// Counts heap allocations made by a call, for the tests that show steady
// processing allocates nothing. Linking alloc_counter.cc into a test program
// (the `alloc_counter` object library) replaces the C allocator and the
// global operator new with counting versions that forward to glibc's own
// allocator, so every allocation made anywhere in the process (engine, FFTW,
// BLAS, the C and C++ runtimes) is seen. Under AddressSanitizer the
// sanitizer owns the allocator: counting is then unavailable and the tests
// skip.
#ifndef KESTREL_TESTS_SUPPORT_ALLOC_COUNTER_H
#define KESTREL_TESTS_SUPPORT_ALLOC_COUNTER_H

#include <string>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define KESTREL_ALLOC_COUNTING 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTREL_ALLOC_COUNTING 0
#endif
#endif
#ifndef KESTREL_ALLOC_COUNTING
#define KESTREL_ALLOC_COUNTING 1
#endif

namespace testing_support {

// Allocations made by one call, and where the first few came from (as
// "object+offset", for addr2line).
struct Counted {
  long count = 0;
  std::string sites;
};

// Counting is on between the two calls only (on the calling thread's
// calls and any other thread's alike).
void AllocCountStart();
Counted AllocCountStop();

template <typename F>
Counted CountAllocations(F&& call) {
  AllocCountStart();
  std::forward<F>(call)();
  return AllocCountStop();
}

}  // namespace testing_support

#endif
