// Stage 3's edges: which microphone passes without the beam, how samples
// become 16 bits, the two ways of collecting the output, partial frames kept
// for the next block, reset, and the store's lifecycle.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "include/plover.h"
#include "tests/frontend/stage/stage3/stage3_scene.h"
#include "tests/support/log_capture.h"

namespace {

using namespace stage3_scene;

// Channels that differ everywhere: channel i carries 1000 i + 7 plus a slow
// ramp, so picking the wrong one is plain.
Planar Distinct(int channels, int n) {
  Planar ch(channels, std::vector<float>(n));
  for (int i = 0; i < channels; ++i)
    for (int j = 0; j < n; ++j) ch[i][j] = 1000.0f * i + 7.0f + static_cast<float>(j % 50);
  Mark(ch);
  return ch;
}

TEST(Stage3Passthrough, DeliversTheMiddleEntryOfTheMicrophoneList) {
  struct Case {
    const char* aec;
    int position;  // interleaved channel that is delivered
  };
  const Case cases[] = {{"0,1,2,3,4,5", 3}, {"0,1,2,3,4", 2}, {"5,3,1,0,2,4", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aec);
    Settings s;
    s.bf = 0;
    s.agc = 0;
    s.aec_mics = c.aec;
    Store store(s);
    Instance inst;
    ASSERT_NE(nullptr, inst.get());
    const int channels = static_cast<int>(std::count(c.aec, c.aec + std::strlen(c.aec), ',')) + 1;
    const Planar ch = Distinct(channels, 480);
    const std::vector<int16_t> out = Feed(inst.get(), ch, {kFrame});
    ASSERT_EQ(480u, out.size());
    for (int j = 0; j < 480; ++j) ASSERT_EQ(static_cast<int16_t>(ch[c.position][j]), out[j]) << "sample " << j;
  }
}

// The microphone's values as 16 bits: truncated toward zero, and saturated
// where they leave the range (a loud sample never wraps to the other sign).
TEST(Stage3Passthrough, TruncatesTowardZeroAndSaturates) {
  Settings s;
  s.bf = 0;
  s.agc = 0;
  Store store(s);
  Instance inst;
  ASSERT_NE(nullptr, inst.get());
  struct Value {
    float in;
    int16_t out;
  };
  const Value values[] = {{1.0f, 1},          {1000.7f, 1000},     {-3.7f, -3},          {40000.0f, 32767},
                          {-40000.0f, -32768}, {0.9f, 0},          {-0.9f, 0},           {32767.9f, 32767},
                          {-32768.9f, -32768}, {3e9f, 32767},      {-3e9f, -32768},      {65536.0f, 32767},
                          {-25536.0f, -25536}, {2097151.75f, 32767}};
  Planar ch = Distinct(kMics, kFrame);
  for (size_t k = 0; k < std::size(values); ++k) ch[3][k] = values[k].in;
  char* pcm = nullptr;
  int bytes = 0;
  const std::vector<char> in = Interleave(ch, 0, kFrame);
  ASSERT_EQ(0, w6ad3_putdata2(inst.get(), in.data(), static_cast<int>(in.size()), &pcm, &bytes));
  EXPECT_EQ(320, bytes) << "10 ms give 160 samples of 2 bytes";
  const std::vector<int16_t> out = ToSamples(pcm, bytes);
  for (size_t k = 0; k < std::size(values); ++k) EXPECT_EQ(values[k].out, out[k]) << "input " << values[k].in;
}

// Both ways of collecting the output give the same bytes, whatever the
// block sizes and however the application reads the FIFO.
TEST(Stage3Output, FifoGivesTheBytesPutdata2HandsOut) {
  Store store(Settings{});
  Instance direct, queued;
  ASSERT_NE(nullptr, direct.get());
  ASSERT_NE(nullptr, queued.get());
  const int n = 16000;
  Planar ch = PlaneTone(180.0, 700.0, 30000.0, n);
  Mark(ch);
  const std::vector<int> blocks = {160, 320, 100, 250, 1600, 7};
  const std::vector<int16_t> expected = Feed(direct.get(), ch, blocks);

  std::vector<char> collected;
  const int reads[] = {1, 333, 5000, 64};
  for (int at = 0, k = 0; at < n; ++k) {
    const int count = std::min(blocks[k % blocks.size()], n - at);
    const std::vector<char> in = Interleave(ch, at, count);
    ASSERT_EQ(0, w6ad3_putdata(queued.get(), in.data(), static_cast<int>(in.size())));
    at += count;
    // Read a little now and then, leaving bytes behind across blocks.
    if (k % 3 == 2) {
      const int want = reads[k % 4];
      const int waiting = w6ad3_getdatalen(queued.get());
      std::vector<char> part(want, 0);
      ASSERT_EQ(0, w6ad3_getdata(queued.get(), part.data(), want));
      collected.insert(collected.end(), part.begin(), part.begin() + std::min(want, waiting));
      EXPECT_EQ(std::max(0, waiting - want), w6ad3_getdatalen(queued.get()));
    }
  }
  std::vector<char> rest(w6ad3_getdatalen(queued.get()) + 10, 0);
  ASSERT_EQ(0, w6ad3_getdata(queued.get(), rest.data(), static_cast<int>(rest.size())));
  collected.insert(collected.end(), rest.begin(), rest.end() - 10);
  EXPECT_EQ(0, w6ad3_getdatalen(queued.get()));
  EXPECT_EQ(ToSamples(collected.data(), static_cast<int>(collected.size())), expected);
}

// Blocks that are not whole 10-ms frames: while the beam or the gain control
// runs, the tail waits for the next block, so the output equals that of
// whole-frame blocks, and a block delivers 320 bytes per whole frame
// available. Without either, every sample comes out at once.
TEST(Stage3Output, PartialFramesWaitForTheNextBlock) {
  struct Case {
    int bf, agc;
  };
  const std::vector<int> odd = {100, 250, 37, 160, 333, 1, 479};
  for (const Case& c : {Case{1, 1}, Case{1, 0}, Case{0, 1}, Case{0, 0}}) {
    SCOPED_TRACE(::testing::Message() << "bf " << c.bf << ", agc " << c.agc);
    Settings s;
    s.bf = c.bf;
    s.agc = c.agc;
    Store store(s);
    Instance whole, ragged;
    ASSERT_NE(nullptr, whole.get());
    const int n = 8000 + 77;
    Planar ch = PlaneTone(150.0, 440.0, 8000.0, n);
    Mark(ch);
    const std::vector<int16_t> expected = Feed(whole.get(), ch, {kFrame});
    std::vector<int> perBlock;
    const std::vector<int16_t> got = Feed(ragged.get(), ch, odd, &perBlock);
    std::vector<int> fed;  // samples of each block, the last one cut short
    for (int at = 0, k = 0; at < n; at += fed.back(), ++k) fed.push_back(std::min(odd[k % odd.size()], n - at));
    ASSERT_EQ(fed.size(), perBlock.size());
    if (c.bf == 0 && c.agc == 0) {
      EXPECT_EQ(expected.size(), static_cast<size_t>(n));
      for (size_t k = 0; k < perBlock.size(); ++k) EXPECT_EQ(2 * fed[k], perBlock[k]) << "block " << k;
    } else {
      EXPECT_EQ(expected.size(), static_cast<size_t>(n - n % kFrame));
      int pending = 0;
      for (size_t k = 0; k < perBlock.size(); ++k) {
        pending += fed[k];
        EXPECT_EQ(2 * (pending - pending % kFrame), perBlock[k]) << "block " << k;
        pending %= kFrame;
      }
    }
    EXPECT_EQ(expected, got);
    EXPECT_GT(testsig::Rms(ToFloat(got), 0, static_cast<int>(got.size())), 100.0) << "the tone came through";
  }
}

// After a reset the instance delivers what a new instance would: the gain
// learnt, the beam's history, the FIFO and a kept tail are all gone.
TEST(Stage3Output, ResetStartsTheStreamOver) {
  Store store(Settings{});
  Instance used, fresh;
  ASSERT_NE(nullptr, used.get());
  Planar loud = PlaneTone(180.0, 300.0, 2e5, 16000 + 50);
  Mark(loud);
  Feed(used.get(), loud, {kFrame});  // leaves a 50-sample tail and an adapted gain
  const std::vector<char> first = Interleave(loud, 0, 320);
  ASSERT_EQ(0, w6ad3_putdata(used.get(), first.data(), static_cast<int>(first.size())));
  ASSERT_EQ(640, w6ad3_getdatalen(used.get()));
  ASSERT_EQ(0, w6ad3_reset(used.get()));
  EXPECT_EQ(0, w6ad3_getdatalen(used.get()));

  Planar quiet = PlaneTone(180.0, 500.0, 3000.0, 8000);
  Mark(quiet);
  EXPECT_EQ(Feed(fresh.get(), quiet, {kFrame}), Feed(used.get(), quiet, {kFrame}));
}

TEST(Stage3Output, EmptyAndMalformedBlocksDeliverNothing) {
  Settings s;
  s.bf = 0;
  s.agc = 0;
  Store store(s);
  Instance inst;
  ASSERT_NE(nullptr, inst.get());
  char* pcm = reinterpret_cast<char*>(&s);
  int bytes = -1;
  EXPECT_EQ(0, w6ad3_putdata2(inst.get(), nullptr, 0, &pcm, &bytes));
  EXPECT_EQ(0, bytes);
  const std::vector<char> in = Interleave(Distinct(kMics, 2), 0, 2);
  EXPECT_EQ(0, w6ad3_putdata2(inst.get(), in.data(), -5, &pcm, &bytes));
  EXPECT_EQ(0, bytes);
  // Less than one sample instant (6 floats) is ignored; the next whole one
  // comes through.
  EXPECT_EQ(0, w6ad3_putdata2(inst.get(), in.data(), 23, &pcm, &bytes));
  EXPECT_EQ(0, bytes);
  EXPECT_EQ(0, w6ad3_putdata2(inst.get(), in.data(), 24 + 23, &pcm, &bytes));
  EXPECT_EQ(2, bytes);
  EXPECT_EQ(0, w6ad3_putdata(inst.get(), nullptr, 100));
  EXPECT_EQ(0, w6ad3_getdatalen(inst.get()));
  EXPECT_EQ(-1, w6ad3_putdata2(inst.get(), in.data(), 24, nullptr, &bytes));
  EXPECT_EQ(-1, w6ad3_getdata(inst.get(), nullptr, 4));
  EXPECT_EQ(0, w6ad3_getdata(inst.get(), nullptr, 0));
}

TEST(Stage3Lifecycle, StoreAndInstancesAreUsedInOrder) {
  testing_support::LogCapture log;
  EXPECT_EQ(nullptr, w6ad3_create()) << "no store yet";
  EXPECT_EQ(-1, w6ad3_sysinit(nullptr));
  EXPECT_EQ(0, w6ad3_free(nullptr));
  EXPECT_EQ(-1, w6ad3_putdata(nullptr, "abcd", 4));
  EXPECT_EQ(0, w6ad3_getdatalen(nullptr));
  EXPECT_EQ(-1, w6ad3_reset(nullptr));
  {
    Settings s;
    s.bf = 0;
    s.agc = 0;
    Store store(s);
    // A second sysinit keeps the first store (and ignores its directory).
    testing_support::TempDir other;
    other.Write("w6ssp.cfg", "[w6ssp]\nw6ssp.mic.num = 2\n");
    EXPECT_EQ(0, w6ad3_sysinit(other.path.c_str()));
    void* h = w6ad3_create();
    ASSERT_NE(nullptr, h);
    // The store outlives its instances.
    EXPECT_EQ(-1, w6ad3_sysexit());
    EXPECT_TRUE(log.Contains("w6ad3_sysexit: 1 instances still use the store")) << log.Dump();
    const std::vector<int16_t> out = Feed(h, Distinct(kMics, kFrame), {kFrame});
    EXPECT_EQ(3008, out[1]) << "still the first store's six channels";
    EXPECT_EQ(0, w6ad3_free(h));
  }
  EXPECT_EQ(nullptr, w6ad3_create()) << "the store is gone";
}

// The repository's example configuration (six microphones and two
// references in eight slots) builds a stage 3 that beams and controls the
// gain, and 10 ms of its input give 10 ms of output.
TEST(Stage3Lifecycle, RunsOnTheExampleConfiguration) {
  std::ifstream file(PLOVER_EXAMPLE_W6SSP_CFG, std::ios::binary);
  ASSERT_TRUE(file.good()) << PLOVER_EXAMPLE_W6SSP_CFG;
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  testing_support::LogCapture log;
  Store store(text);
  Instance inst;
  ASSERT_NE(nullptr, inst.get()) << log.Dump();
  EXPECT_TRUE(log.Has("w6ad3_create: beam over 6 microphones, gain control on")) << log.Dump();
  Planar ch = PlaneTone(180.0, 440.0, 20000.0, 4 * kFrame);
  Mark(ch);
  std::vector<int> perBlock;
  Feed(inst.get(), ch, {kFrame}, &perBlock);
  EXPECT_EQ((std::vector<int>{320, 320, 320, 320}), perBlock);
  EXPECT_FALSE(log.Contains("Detect Err")) << log.Dump();
}

TEST(Stage3Lifecycle, RefusesAnInstanceWithoutItsLists) {
  struct Case {
    const char* what;
    std::string text;
    const char* key;  // named in the log
  };
  const Case cases[] = {
      {"no microphone list", "[w6ssp]\nw6ssp.mic.num = 6\nw6ssp.sl.mics = 0,1\nw6ssp.mic.pos.0 = 0,0,0\nw6ssp.mic.pos.1 = 1,0,0\n",
       "w6ssp.aec.mics"},
      {"no beam list", "[w6ssp]\nw6ssp.mic.num = 6\nw6ssp.aec.mics = 0,1\n", "w6ssp.sl.mics"},
      {"a beam microphone without a position",
       "[w6ssp]\nw6ssp.mic.num = 6\nw6ssp.aec.mics = 0,1\nw6ssp.sl.mics = 0,1\nw6ssp.mic.pos.0 = 0,0,0\n", "w6ssp.mic.pos.1"},
      {"no configuration file", "", "w6ssp.aec.mics"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::LogCapture log;
    Store store(c.text);
    EXPECT_EQ(nullptr, w6ad3_create());
    EXPECT_TRUE(log.Contains(c.key)) << log.Dump();
  }
}

}  // namespace
