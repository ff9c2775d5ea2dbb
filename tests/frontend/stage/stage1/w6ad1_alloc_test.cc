// Steady streaming allocates nothing: once stage 1 has measured its
// microphones and its buffers have grown to the block size, neither
// w6ad1_putdata2 nor w6ad1_putdata with the application draining the FIFO
// may touch the heap. The program replaces the C allocator with counting
// versions that forward to glibc's own (operator new reaches it through
// malloc), so allocations anywhere in the process are seen: stage 1, the
// resampler, the kit, the runtimes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "include/plover.h"
#include "tests/frontend/stage/stage1/capture_scene.h"
#include "tests/frontend/stage/stage1/stage1_session.h"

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

using namespace testing_support;

constexpr int kBlock = 480;
constexpr int kFrameBytes = 8 * 3;

TEST(Stage1Alloc, SteadyStreamingAllocatesNothing) {
#if !PLOVER_ALLOC_COUNTING
  GTEST_SKIP() << "the sanitizers' allocator cannot be replaced";
#else
  SceneSpec spec;
  spec.quiet_s = 1.25;
  spec.play_s = 3.0;
  const std::vector<uint8_t> capture = Capture(MakeScene(spec), Packing::kPacked24, 8);
  Stage1Config config;
  config.audio_bytes = 3;
  Stage1Session s(config);
  ASSERT_NE(s.handle, nullptr);
  const size_t block = static_cast<size_t>(kBlock) * kFrameBytes;
  const size_t blocks = capture.size() / block;
  std::vector<char> drain(1 << 16);
  int echoCalls = 0;
  // Even blocks through w6ad1_putdata2, odd ones through the FIFO, drained
  // at once as an application would: both paths must stay off the heap.
  auto feed = [&](size_t b) {
    const char* data = reinterpret_cast<const char*>(capture.data() + b * block);
    if (b % 2 == 0) {
      const char* out = nullptr;
      int n = 0;
      echoCalls += w6ad1_putdata2(s.handle, data, static_cast<int>(block), &out, &n);
    } else {
      echoCalls += w6ad1_putdata(s.handle, data, static_cast<int>(block));
      w6ad1_getdata(s.handle, drain.data(), w6ad1_getdatalen(s.handle));
    }
  };
  const size_t warm = 200;  // the measurement, the marks, the first music
  for (size_t b = 0; b < warm; ++b) feed(b);
  echoCalls = 0;
  long total = 0;
  for (size_t b = warm; b < blocks; ++b) {
    g_count.store(0);
    g_counting.store(true);
    feed(b);
    g_counting.store(false);
    total += g_count.load();
    ASSERT_EQ(g_count.load(), 0) << "block " << b;
  }
  EXPECT_EQ(total, 0);
  EXPECT_GT(echoCalls, 0);  // the echo canceller did run
#endif
}

}  // namespace
