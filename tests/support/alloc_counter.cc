// The counting allocator of tests/support/alloc_counter.h (moved here from
// the wake engine's allocation test so that every such test shares it).
#include "tests/support/alloc_counter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#if KESTREL_ALLOC_COUNTING
#include <dlfcn.h>
#include <errno.h>

#include <atomic>

extern "C" {
// These are glibc's internal allocator entry points; the replacements below forward to them rather
// than to malloc and friends, which would call the replacements again.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* __libc_valloc(size_t);
void* __libc_pvalloc(size_t);
void __libc_free(void*);
}

namespace {

// Counting is switched on around the calls under test only. The engine runs
// on the calling thread, but the counters are atomic so that a stray thread
// of the runtime cannot tear them.
std::atomic<bool> g_counting{false};
// g_sites is bumped on every counted call just like g_count, so it can run past kMaxSites; only
// the first kMaxSites callers are stored in g_site, and the reader clamps with std::min.
std::atomic<long> g_count{0};
constexpr int kMaxSites = 8;
std::atomic<int> g_sites{0};
// Plain pointers: each slot is written only by the call that claimed its index through fetch_add,
// and they are read only after counting is switched off.
void* g_site[kMaxSites];

// When counting is off this returns after one relaxed load, so allocations outside the window
// touch no counter.
inline void Note(void* caller) {
  if (!g_counting.load(std::memory_order_relaxed)) return;
  g_count.fetch_add(1, std::memory_order_relaxed);
  const int k = g_sites.fetch_add(1, std::memory_order_relaxed);
  if (k < kMaxSites) g_site[k] = caller;
}

}  // namespace

extern "C" {

// __builtin_return_address(0) is the address in the code that called malloc, which is what
// AllocCountStop reports as the allocation site.
void* malloc(size_t n) {
  Note(__builtin_return_address(0));
  return __libc_malloc(n);
}

void* calloc(size_t n, size_t size) {
  Note(__builtin_return_address(0));
  return __libc_calloc(n, size);
}

void* realloc(void* p, size_t n) {
  Note(__builtin_return_address(0));
  return __libc_realloc(p, n);
}

// Releases are not counted; only allocations raise the count.
void free(void* p) { __libc_free(p); }

void* memalign(size_t align, size_t n) {
  Note(__builtin_return_address(0));
  return __libc_memalign(align, n);
}

void* aligned_alloc(size_t align, size_t n) {
  Note(__builtin_return_address(0));
  return __libc_memalign(align, n);
}

// The call is counted before the checks, so an alignment that is not a power of two or is smaller
// than a pointer still counts, then returns EINVAL. If __libc_memalign returns null for n == 0,
// success is reported with *out set to null.
int posix_memalign(void** out, size_t align, size_t n) {
  Note(__builtin_return_address(0));
  if (align < sizeof(void*) || (align & (align - 1)) != 0) return EINVAL;
  void* p = __libc_memalign(align, n);
  if (p == nullptr && n != 0) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(size_t n) {
  Note(__builtin_return_address(0));
  return __libc_valloc(n);
}

void* pvalloc(size_t n) {
  Note(__builtin_return_address(0));
  return __libc_pvalloc(n);
}

}  // extern "C"

namespace {

// A zero size is raised to 1 so that new returns a non-null pointer, and a null result throws
// std::bad_alloc instead of being returned.
void* CountedNew(size_t n, void* caller) {
  Note(caller);
  void* p = __libc_malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// Alignments below a pointer's size are raised to it; for example, align_val_t(4) on a 64-bit
// target becomes 8.
void* CountedNewAligned(size_t n, std::align_val_t a, void* caller) {
  Note(caller);
  size_t align = static_cast<size_t>(a);
  if (align < sizeof(void*)) align = sizeof(void*);
  void* p = __libc_memalign(align, n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

// The return address is taken here and passed down, because inside CountedNew it would point into
// operator new instead of the new-expression's caller.
void* operator new(size_t n) { return CountedNew(n, __builtin_return_address(0)); }
void* operator new[](size_t n) { return CountedNew(n, __builtin_return_address(0)); }
// The nothrow forms count the same way but hand back a null result instead of throwing.
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  Note(__builtin_return_address(0));
  return __libc_malloc(n == 0 ? 1 : n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  Note(__builtin_return_address(0));
  return __libc_malloc(n == 0 ? 1 : n);
}
void* operator new(size_t n, std::align_val_t a) { return CountedNewAligned(n, a, __builtin_return_address(0)); }
void* operator new[](size_t n, std::align_val_t a) { return CountedNewAligned(n, a, __builtin_return_address(0)); }
// Every delete form goes to __libc_free, since every pointer handed out above came from
// __libc_malloc or __libc_memalign; size and alignment arguments are ignored.
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t) noexcept { __libc_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { __libc_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { __libc_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { __libc_free(p); }

#endif  // KESTREL_ALLOC_COUNTING

namespace testing_support {

#if KESTREL_ALLOC_COUNTING

// Both counters are reset before counting is switched on, so no call noted in this window is wiped
// out by a later reset.
void AllocCountStart() {
  g_sites.store(0);
  g_count.store(0);
  g_counting.store(true);
}

// Counting is switched off first, so that the allocations made below by snprintf and the string
// appends are not counted.
Counted AllocCountStop() {
  g_counting.store(false);
  Counted c;
  c.count = g_count.load();
  const int k = std::min(g_sites.load(), kMaxSites);
  for (int i = 0; i < k; ++i) {
    Dl_info info;
    char line[512];
    // The offset from the object's load base stays the same from run to run and can be given to
    // addr2line; without a match from dladdr, the raw address is printed.
    if (dladdr(g_site[i], &info) != 0 && info.dli_fname != nullptr) {
      std::snprintf(line, sizeof(line), " %s+0x%lx", info.dli_fname,
                    static_cast<unsigned long>(reinterpret_cast<uintptr_t>(g_site[i]) -
                                               reinterpret_cast<uintptr_t>(info.dli_fbase)));
    } else {
      std::snprintf(line, sizeof(line), " %p", g_site[i]);
    }
    c.sites += line;
  }
  return c;
}

#else

// Without counting (under AddressSanitizer), Start does nothing and Stop reports zero allocations
// and no sites.
void AllocCountStart() {}
Counted AllocCountStop() { return Counted(); }

#endif

}  // namespace testing_support
