// Steady listening through w6ad2_putaudiodata2 allocates nothing: once the
// instance's buffers and the wake pipeline's have grown to the block size,
// a block of background without speech or a wake word must not touch the
// heap (a block with events allocates exactly its event records and
// payloads). The program replaces the C allocator and the global operator
// new with counting versions that forward to glibc's own allocator, so every
// allocation anywhere in the process is seen.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "include/plover.h"
#include "tests/frontend/stage/stage2/scene.h"

#if defined(__SANITIZE_ADDRESS__)
#define PLOVER_ALLOC_COUNTING 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLOVER_ALLOC_COUNTING 0
#endif
#endif
#ifndef PLOVER_ALLOC_COUNTING
#define PLOVER_ALLOC_COUNTING 1
#endif

#if PLOVER_ALLOC_COUNTING
#include <errno.h>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_count{0};

inline void Note() {
  if (g_counting.load(std::memory_order_relaxed)) g_count.fetch_add(1, std::memory_order_relaxed);
}

void* CountedNew(size_t n) {
  Note();
  void* p = __libc_malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

extern "C" {
void* malloc(size_t n) {
  Note();
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  Note();
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  Note();
  return __libc_realloc(p, n);
}
void free(void* p) { __libc_free(p); }
void* memalign(size_t align, size_t n) {
  Note();
  return __libc_memalign(align, n);
}
void* aligned_alloc(size_t align, size_t n) {
  Note();
  return __libc_memalign(align, n);
}
int posix_memalign(void** out, size_t align, size_t n) {
  Note();
  if (align < sizeof(void*) || (align & (align - 1)) != 0) return EINVAL;
  void* p = __libc_memalign(align, n);
  if (p == nullptr && n != 0) return ENOMEM;
  *out = p;
  return 0;
}
}  // extern "C"

void* operator new(size_t n) { return CountedNew(n); }
void* operator new[](size_t n) { return CountedNew(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  Note();
  return __libc_malloc(n == 0 ? 1 : n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  Note();
  return __libc_malloc(n == 0 ? 1 : n);
}
void* operator new(size_t n, std::align_val_t a) {
  Note();
  void* p = __libc_memalign(static_cast<size_t>(a) < sizeof(void*) ? sizeof(void*) : static_cast<size_t>(a), n ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t) noexcept { __libc_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { __libc_free(p); }

#endif  // PLOVER_ALLOC_COUNTING

namespace {

using namespace stage2_scene;

TEST(Stage2Allocation, SteadyListeningAllocatesNothingPerBlock) {
#if !PLOVER_ALLOC_COUNTING
  GTEST_SKIP() << "the sanitizer owns the allocator in this build";
#else
  ConfigDir cfg;
  ASSERT_EQ(0, w6ad2_sysinit(cfg.path.c_str()));
  void* h = w6ad2_create();
  ASSERT_NE(nullptr, h);
  Track t(21);
  t.Quiet(6.0);
  const std::vector<float> capture = Render(t.samples, 60.0, 10.0f, 22);
  const int block = 160;
  const int blocks = static_cast<int>(capture.size() / kMics) / block;
  const int warm = blocks / 2;  // 3 s: every buffer has met the block size
  auto feed = [&](int b) {
    w6ad2_putaudiodata2(h, reinterpret_cast<const char*>(capture.data() + static_cast<size_t>(b) * block * kMics),
                        block * kMics * 4, 0, 1, 0, 1);
    w6ad_msg_block** msgs = nullptr;
    int count = 0;
    w6ad2_getmsg2(h, &msgs, &count);
    return count;
  };
  for (int b = 0; b < warm; ++b) feed(b);
  {
    // The counter sees an allocation made from inside the process.
    void* (*volatile alloc)(size_t) = malloc;
    g_count.store(0);
    g_counting.store(true);
    free(alloc(32));
    g_counting.store(false);
    ASSERT_EQ(1, g_count.load());
  }
  long allocations = 0;
  int events = 0;
  for (int b = warm; b < blocks; ++b) {
    g_count.store(0);
    g_counting.store(true);
    events += feed(b);
    g_counting.store(false);
    allocations += g_count.load();
  }
  EXPECT_EQ(0, events) << "the background was taken for speech";
  EXPECT_EQ(0, allocations) << "over " << blocks - warm << " blocks of listening";
  w6ad2_free(h);
  w6ad2_sysexit();
#endif
}

}  // namespace
