// Steady listening through w6ad2_putaudiodata2 allocates nothing: once the
// instance's buffers and the wake pipeline's have grown to the block size,
// a block of background without speech or a wake word must not touch the
// heap (a block with events allocates exactly its event records and
// payloads). The program links the counting allocator of tests/support.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "include/plover.h"
#include "tests/frontend/stage/stage2/scene.h"
#include "tests/support/alloc_counter.h"

namespace {

using namespace stage2_scene;

TEST(Stage2Allocation, SteadyListeningAllocatesNothingPerBlock) {
#if !KESTREL_ALLOC_COUNTING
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
  // The counter sees an allocation made from inside the process.
  void* (*volatile alloc)(size_t) = malloc;
  ASSERT_EQ(1, testing_support::CountAllocations([&] { free(alloc(32)); }).count);

  int events = 0;
  const testing_support::Counted counted = testing_support::CountAllocations([&] {
    for (int b = warm; b < blocks; ++b) events += feed(b);
  });
  EXPECT_EQ(0, events) << "the background was taken for speech";
  EXPECT_EQ(0, counted.count) << "over " << blocks - warm << " blocks of listening, from" << counted.sites;
  w6ad2_free(h);
  w6ad2_sysexit();
#endif
}

}  // namespace
