// Steady streaming allocates nothing: once stage 1 has measured its
// microphones and its buffers have grown to the block size, neither
// w6ad1_putdata2 nor w6ad1_putdata with the application draining the FIFO
// may touch the heap (counted by the shared interposed allocator, so
// allocations anywhere in the process are seen: stage 1, the resampler, the
// kit, the runtimes).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "include/plover.h"
#include "tests/frontend/stage/stage1/capture_scene.h"
#include "tests/frontend/stage/stage1/stage1_session.h"
#include "tests/support/alloc_counter.h"


namespace {

using namespace testing_support;

constexpr int kBlock = 480;
constexpr int kFrameBytes = 8 * 3;

TEST(Stage1Alloc, SteadyStreamingAllocatesNothing) {
#if !KESTREL_ALLOC_COUNTING
  GTEST_SKIP() << "the sanitizers' allocator cannot be replaced";
#else
  SceneDesc desc;
  desc.quiet_s = 1.25;
  desc.play_s = 3.0;
  const std::vector<uint8_t> capture = Capture(MakeScene(desc), Packing::kPacked24, 8);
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
    const testing_support::Counted counted = testing_support::CountAllocations([&] { feed(b); });
    total += counted.count;
    ASSERT_EQ(counted.count, 0) << "block " << b << ": " << counted.sites;
  }
  EXPECT_EQ(total, 0);
  EXPECT_GT(echoCalls, 0);  // the echo canceller did run
#endif
}

}  // namespace
