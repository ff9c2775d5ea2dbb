// Steady capture allocates nothing: once the first blocks have grown the
// instance's buffers, w6ad3_putdata2 and the FIFO path must not touch the
// heap, whatever the block sizes repeat (counted by the shared interposed
// allocator, so every allocation in the process is seen).
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "include/plover.h"
#include "tests/frontend/stage/stage3/stage3_scene.h"
#include "tests/support/alloc_counter.h"


namespace {

using namespace stage3_scene;

#if KESTREL_ALLOC_COUNTING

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
    const testing_support::Counted counted = testing_support::CountAllocations(pass);
    EXPECT_EQ(0, counted.count) << counted.sites;
  }
}

#else

TEST(Stage3Allocation, SteadyBlocksAllocateNothing) {
  GTEST_SKIP() << "the sanitizers' allocator cannot be replaced; counted in the plain build";
}

#endif

}  // namespace
