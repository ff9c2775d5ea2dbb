// Steady capture allocates nothing: once the first blocks have grown the
// instance's buffers, w6ad3_putdata2 and the FIFO path must not touch the
// heap, whatever the block sizes repeat. The test program replaces the C
// allocator (which the global operator new uses too) with counting versions
// that forward to glibc's own, so every allocation in the process is seen.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "include/plover.h"
#include "tests/frontend/stage/stage3/stage3_scene.h"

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

#include <atomic>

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

#endif  // PLOVER_ALLOC_COUNTING

namespace {

using namespace stage3_scene;

#if PLOVER_ALLOC_COUNTING

template <typename F>
long Count(F&& call) {
  g_count.store(0);
  g_counting.store(true);
  call();
  g_counting.store(false);
  return g_count.load();
}

TEST(Stage3Allocation, SteadyBlocksAllocateNothing) {
  struct Case {
    int bf, agc;
    std::vector<int> blocks;
  };
  const Case cases[] = {{1, 1, {kFrame}}, {1, 1, {100, 250, 37, 333}}, {0, 1, {479, 1}}, {0, 0, {kFrame, 7}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "bf " << c.bf << ", agc " << c.agc << ", " << c.blocks.size()
                                      << " block sizes");
    Settings s;
    s.bf = c.bf;
    s.agc = c.agc;
    Store store(s);
    Instance direct, queued;
    ASSERT_NE(nullptr, direct.get());
    Planar ch = PlaneTone(180.0, 440.0, 20000.0, 2 * 16000);
    Mark(ch);
    // The inputs, made before counting; the first pass grows the buffers.
    std::vector<std::vector<char>> in;
    for (int at = 0, k = 0; at + 600 < 2 * 16000; at += c.blocks[k % c.blocks.size()], ++k)
      in.push_back(Interleave(ch, at, c.blocks[k % c.blocks.size()]));
    std::vector<char> drained(4096);
    auto pass = [&] {
      for (const std::vector<char>& block : in) {
        char* pcm = nullptr;
        int bytes = 0;
        w6ad3_putdata2(direct.get(), block.data(), static_cast<int>(block.size()), &pcm, &bytes);
        w6ad3_putdata(queued.get(), block.data(), static_cast<int>(block.size()));
        w6ad3_getdata(queued.get(), drained.data(), w6ad3_getdatalen(queued.get()));
      }
    };
    pass();
    EXPECT_EQ(0, Count(pass));
  }
}

#else

TEST(Stage3Allocation, SteadyBlocksAllocateNothing) {
  GTEST_SKIP() << "the sanitizers' allocator cannot be replaced; counted in the plain build";
}

#endif

}  // namespace
