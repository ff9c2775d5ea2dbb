// Stage 1 through its exported functions on synthesised quiet captures: the
// microphone check (measurement, marks, broken microphones, DC), the sample
// layouts, the output's shape, the re-blocking of the echo stage, pinning,
// the FIFO path and the lifecycle.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "include/plover.h"
#include "tests/frontend/stage/stage1/capture_scene.h"
#include "tests/frontend/stage/stage1/stage1_session.h"
#include "tests/platform/signals.h"
#include "tests/support/log_capture.h"

namespace {

using namespace testing_support;
using testsig::Rms;

constexpr int kBlock = 480;        // 10 ms at 48 kHz
constexpr int kMeasureCalls = 100;  // 10-ms blocks in the measurement's second
constexpr int kFrame8x4 = 8 * 4;   // one 48 kHz instant of 8 channels of 4 bytes

double Mean(const std::vector<float>& x, size_t from, size_t to) {
  double s = 0.0;
  for (size_t i = from; i < to; ++i) s += x[i];
  return s / static_cast<double>(to - from);
}

// Two seconds of quiet playback: microphone 1 with a DC offset, microphone
// 3 broken (a hum far beyond anything a quiet room gives).
Scene QuietScene() {
  SceneDesc desc;
  desc.quiet_s = 2.0;
  desc.dc[1] = 30000.0f;
  desc.hum_rms[3] = 400000.0;
  return MakeScene(desc);
}

// ---- the microphone check and the marks, with and without echo cancellation

class Stage1Check : public ::testing::TestWithParam<int> {};

TEST_P(Stage1Check, FirstSecondIsSwallowedThenMarksThenTheBrokenMicrophoneIsSilent) {
  const Scene scene = QuietScene();
  Stage1Config config;
  config.aec = GetParam();
  LogCapture log;
  Stage1Session s(config);
  ASSERT_NE(s.handle, nullptr);
  const Stage1Run run = s.Feed(Capture(scene, Packing::kLeft32, 8), kFrame8x4, kBlock);

  for (int c = 0; c < kMeasureCalls; ++c) ASSERT_EQ(run.samples[c], 0) << "call " << c;
  // The second second comes out whole, less what the echo stage holds.
  const int total = static_cast<int>(run.out.size()) / 6;
  EXPECT_LE(total, 16000);
  EXPECT_GE(total, 16000 - (255 + 159) * config.aec);

  const float marks[6] = {1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f};
  for (int m = 0; m < 6; ++m) {
    SCOPED_TRACE(::testing::Message() << "microphone " << m);
    const std::vector<float> out = run.Channel(m);
    EXPECT_EQ(out[0], marks[m]);
    if (m == 3) {
      for (size_t j = 1; j < out.size(); ++j) ASSERT_EQ(out[j], 0.0f) << "sample " << j;
    } else {
      EXPECT_GT(Rms(out.data() + 1, static_cast<int>(out.size()) - 1), 100.0);  // its sensor noise
    }
  }
  EXPECT_TRUE(log.Has("-----Mic Error 3:-------------")) << log.Dump();
  EXPECT_FALSE(log.Contains("Mic Error 1:"));
}

INSTANTIATE_TEST_SUITE_P(EchoCancellation, Stage1Check, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param ? "On" : "Off");
                         });

// Without the echo stage (whose kit removes DC of its own), the check alone
// must take the converter's offset off.
TEST(Stage1CheckAlone, RemovesTheMeasuredDcOffset) {
  const Scene scene = QuietScene();
  Stage1Config config;
  config.aec = 0;
  Stage1Session s(config);
  const Stage1Run run = s.Feed(Capture(scene, Packing::kLeft32, 8), kFrame8x4, kBlock);
  for (int m : {0, 1}) {
    SCOPED_TRACE(::testing::Message() << "microphone " << m);
    const std::vector<float> out = run.Channel(m);
    ASSERT_EQ(out.size(), 16000u);
    // Offset 30000 on microphone 1, at least 50 dB down. What is left: the
    // converter starts from silence, so its first 20 samples rise to the
    // offset and the measured mean falls short by about 20/16000 of it; and
    // the noise's own mean (RMS 320 over 16000 samples: about 2.5).
    EXPECT_LT(std::fabs(Mean(out, 1, out.size())), 30000.0 * 0.003);
    EXPECT_NEAR(Rms(out.data() + 1, 15999), 320.0, 32.0);
  }
}

// Levels within half a per cent of the limit on either side: the check's
// own report of each level must be that close, and the verdict follows it.
TEST(Stage1CheckAlone, MicrophonesJustBelowTheLimitStayAndJustAboveFail) {
  SceneDesc desc;
  desc.quiet_s = 1.5;
  desc.hum_rms[0] = 199000.0;
  desc.hum_rms[2] = 201000.0;
  const Scene scene = MakeScene(desc);
  Stage1Config config;
  config.aec = 0;
  LogCapture log;
  Stage1Session s(config);
  const Stage1Run run = s.Feed(Capture(scene, Packing::kLeft32, 8), kFrame8x4, kBlock);
  for (const auto& [mic, level] : {std::pair{0, 199000.0}, std::pair{2, 201000.0}}) {
    const std::string prefix = "----Calculate Mic AVG " + std::to_string(mic) + ": ";
    double measured = 0.0;
    for (const LogLine& l : log.Lines()) {
      if (l.text.rfind(prefix, 0) == 0) measured = std::atof(l.text.c_str() + prefix.size());
    }
    EXPECT_NEAR(measured, level, 0.003 * level) << log.Dump();
  }
  EXPECT_EQ(run.Channel(0)[0], 1.0f);
  EXPECT_EQ(run.Channel(2)[0], 0.0f);
  EXPECT_FALSE(log.Contains("Mic Error 0:"));
  EXPECT_TRUE(log.Has("-----Mic Error 2:-------------"));
}

// ---- sample layouts: the same scene gives the same bytes

struct LayoutCase {
  const char* name;
  Packing packing;
  int mic_num;
};

TEST(Stage1Layouts, SameSceneGivesIdenticalOutputInEveryLayout) {
  SceneDesc desc;
  desc.quiet_s = 1.25;
  desc.play_s = 1.0;
  desc.dc[4] = -12345.0f;
  const Scene scene = MakeScene(desc);
  const LayoutCase cases[] = {
      {"packed 24-bit", Packing::kPacked24, 8},
      {"24-bit left-aligned in 32", Packing::kLeft32, 8},
      {"24-bit in the low bits of 32 (ten channels)", Packing::kLow24, 10},
  };
  std::vector<float> first;
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    Stage1Config config;
    config.mic_num = c.mic_num;
    config.audio_bytes = PackingBytes(c.packing);
    Stage1Session s(config);
    ASSERT_NE(s.handle, nullptr);
    const Stage1Run run = s.Feed(Capture(scene, c.packing, c.mic_num), c.mic_num * PackingBytes(c.packing), kBlock);
    ASSERT_GT(run.out.size(), 6u * 8000);
    if (first.empty()) {
      first = run.out;
    } else {
      ASSERT_EQ(run.out.size(), first.size());
      EXPECT_EQ(0, std::memcmp(run.out.data(), first.data(), first.size() * sizeof(float)));
    }
  }
}

// ---- output shape

// Each microphone hums at its own level; the output's channels must carry
// them in the configured list's order, 160 samples per 10 ms.
TEST(Stage1Output, SixteenKilohertzFloatsOfTheMicrophonesInListOrder) {
  SceneDesc desc;
  desc.quiet_s = 2.0;
  for (int m = 0; m < 6; ++m) desc.hum_rms[m] = 20000.0 * (m + 1);
  const Scene scene = MakeScene(desc);
  Stage1Config config;
  config.aec = 0;
  config.aec_mics = "3,0,5,1,4,2";
  const int order[6] = {3, 0, 5, 1, 4, 2};
  Stage1Session s(config);
  const Stage1Run run = s.Feed(Capture(scene, Packing::kLeft32, 8), kFrame8x4, kBlock);
  for (size_t c = kMeasureCalls; c < run.samples.size(); ++c) ASSERT_EQ(run.samples[c], 160) << "call " << c;
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(::testing::Message() << "list position " << i);
    const std::vector<float> out = run.Channel(i);
    ASSERT_EQ(out.size(), 16000u);
    EXPECT_NEAR(Rms(out.data() + 1, 15999), 20000.0 * (order[i] + 1), 200.0);
  }
}

// ---- where the measurement ends, and what restarts it

// 30-ms blocks give 480 samples each: 16000 = 33 * 480 + 160, so the 34th
// block passes on its last 320 samples. The stream is the one 10-ms blocks
// give, sample for sample.
TEST(Stage1Measurement, EndsInsideThe34thBlockOf480) {
  const Scene scene = QuietScene();
  const std::vector<uint8_t> capture = Capture(scene, Packing::kLeft32, 8);
  Stage1Config config;
  config.aec = 0;
  std::vector<float> tenMs;
  {
    Stage1Session s(config);
    tenMs = s.Feed(capture, kFrame8x4, kBlock).out;
  }
  Stage1Session s(config);
  const Stage1Run run = s.Feed(capture, kFrame8x4, 3 * kBlock);
  for (int c = 0; c < 33; ++c) ASSERT_EQ(run.samples[c], 0) << "call " << c;
  EXPECT_EQ(run.samples[33], 320);
  EXPECT_EQ(run.samples[34], 480);
  ASSERT_EQ(run.out.size(), tenMs.size());
  EXPECT_EQ(0, std::memcmp(run.out.data(), tenMs.data(), tenMs.size() * sizeof(float)));
}

// A single non-zero reference sample during the measurement drops its block
// and starts the second over; after the measurement playback no longer
// matters to the check.
TEST(Stage1Measurement, PlaybackDuringTheMeasurementRestartsIt) {
  SceneDesc desc;
  desc.quiet_s = 3.0;
  const Scene scene = MakeScene(desc);
  std::vector<uint8_t> capture = Capture(scene, Packing::kLeft32, 8);
  auto click = [&](int instant) {
    // Reference 7 at that 48 kHz instant: 256 in its 32-bit word (1 LSB of
    // the 24-bit value).
    capture[static_cast<size_t>(instant) * kFrame8x4 + 7 * 4 + 1] = 1;
  };
  click(50 * kBlock + 100);   // inside call 50, far from its edges
  click(180 * kBlock + 100);  // after the measurement
  Stage1Config config;
  config.aec = 0;
  Stage1Session s(config);
  const Stage1Run run = s.Feed(capture, kFrame8x4, kBlock);
  // The converter spreads the click over about 40 output samples, all within
  // call 50's output: calls 51 to 150 measure anew.
  for (int c = 0; c <= 150; ++c) ASSERT_EQ(run.samples[c], 0) << "call " << c;
  EXPECT_EQ(run.samples[151], 160);
  EXPECT_EQ(run.samples[180], 160);
  EXPECT_EQ(run.samples[181], 160);
}

// ---- the echo stage's re-blocking

// 160 samples per call into 256-sample frames, released in steps of 160:
// 0, 160, 0, 320, 160, 0, 320, 320, and again; what is held back never
// exceeds a partial frame and a partial step.
TEST(Stage1EchoStage, ReleasesInStepsOf160) {
  const Scene scene = QuietScene();
  Stage1Config config;
  Stage1Session s(config);
  const Stage1Run run = s.Feed(Capture(scene, Packing::kLeft32, 8), kFrame8x4, kBlock);
  const int pattern[8] = {0, 160, 0, 320, 160, 0, 320, 320};
  int in = 0, out = 0;
  for (size_t c = kMeasureCalls; c < run.samples.size(); ++c) {
    SCOPED_TRACE(::testing::Message() << "call " << c);
    EXPECT_EQ(run.samples[c], pattern[(c - kMeasureCalls) % 8]);
    in += 160;
    out += run.samples[c];
    ASSERT_GE(in - out, 0);
    ASSERT_LE(in - out, 255 + 159);
  }
}

// ---- any block size without the echo stage

// Blocks of 7, 13, 2 and 25 ms: whatever the converter releases passes at
// once, so the output always equals the converted input less the measurement.
TEST(Stage1Blocks, WithoutEchoCancellationTheOutputFollowsTheConverter) {
  const Scene scene = QuietScene();
  const std::vector<uint8_t> capture = Capture(scene, Packing::kLeft32, 8);
  Stage1Config config;
  config.aec = 0;
  Stage1Session s(config);
  const int sizes[4] = {336, 624, 96, 1200};
  long long in = 0, out = 0;
  int call = 0;
  for (size_t at = 0; at < capture.size(); ++call) {
    const size_t bytes = std::min(capture.size() - at, static_cast<size_t>(sizes[call % 4]) * kFrame8x4);
    const char* data = nullptr;
    int n = 0;
    ASSERT_EQ(0, w6ad1_putdata2(s.handle, reinterpret_cast<const char*>(capture.data() + at), static_cast<int>(bytes),
                                &data, &n));
    at += bytes;
    in += static_cast<long long>(bytes / kFrame8x4);
    out += n / (4 * 6);
    ASSERT_EQ(out, std::max(0LL, in / kBlock * 160 - 16000)) << "call " << call;
  }
  EXPECT_EQ(out, 16000);
}

// ---- pinning

struct PinCase {
  const char* cpus;
  int processor;  // the feeding thread's processor
  const char* mask;
};

TEST(Stage1Pinning, PinsTheFeedingThreadOnceToTheSecondProcessor) {
  const PinCase cases[] = {
      {"1,5", 5, "0x20"},
      {"2,3", 3, "0x8"},
      // Processor 40 cannot be named in the 32-bit mask: the list is refused
      // and the default 2,3 applies.
      {"1,40", 3, "0x8"},
  };
  std::vector<uint8_t> block(kBlock * kFrame8x4, 0);
  for (const PinCase& c : cases) {
    SCOPED_TRACE(c.cpus);
    Stage1Config config;
    config.cpus_mat = c.cpus;
    LogCapture log;
    cpu_set_t before;
    sched_getaffinity(0, sizeof(before), &before);
    Stage1Session s(config);
    ASSERT_NE(s.handle, nullptr);
    for (int k = 0; k < 3; ++k) {
      w6ad1_putdata(s.handle, reinterpret_cast<const char*>(block.data()), static_cast<int>(block.size()));
    }
    int pins = 0;
    for (const LogLine& l : log.Lines()) pins += l.text.rfind("stage 1: pinning the feeding thread", 0) == 0;
    EXPECT_EQ(pins, 1) << log.Dump();
    EXPECT_TRUE(log.Has(std::string("stage 1: pinning the feeding thread to processor mask ") + c.mask)) << log.Dump();
    // Where this machine has the processor, the thread now runs there alone;
    // elsewhere the call fails and changes nothing.
    cpu_set_t after;
    sched_getaffinity(0, sizeof(after), &after);
    if (CPU_ISSET(c.processor, &before)) {
      EXPECT_EQ(CPU_COUNT(&after), 1);
      EXPECT_TRUE(CPU_ISSET(c.processor, &after));
    } else {
      EXPECT_TRUE(CPU_EQUAL(&before, &after));
    }
  }
}

// ---- the FIFO path, reset and the debug directory

TEST(Stage1Fifo, PutDataCollectsWhatPutData2HandsOut) {
  const Scene scene = QuietScene();
  const std::vector<uint8_t> capture = Capture(scene, Packing::kLeft32, 8);
  Stage1Config config;
  Stage1Session s(config);
  void* fifo = w6ad1_create();
  ASSERT_NE(fifo, nullptr);
  const Stage1Run run = s.Feed(capture, kFrame8x4, kBlock);
  for (size_t at = 0; at < capture.size(); at += kBlock * kFrame8x4) {
    w6ad1_putdata(fifo, reinterpret_cast<const char*>(capture.data() + at), kBlock * kFrame8x4);
  }
  const int len = w6ad1_getdatalen(fifo);
  ASSERT_EQ(len, static_cast<int>(run.out.size() * sizeof(float)));
  // Asking for more than is there copies what is there.
  std::vector<float> got(run.out.size() + 100, -1.0f);
  EXPECT_EQ(0, w6ad1_getdata(fifo, reinterpret_cast<char*>(got.data()), len + 400));
  EXPECT_EQ(0, w6ad1_getdatalen(fifo));
  EXPECT_EQ(0, std::memcmp(got.data(), run.out.data(), run.out.size() * sizeof(float)));
  EXPECT_EQ(got[run.out.size()], -1.0f);
  EXPECT_EQ(0, w6ad1_free(fifo));
}

// Reset drops what waits (the FIFO, partial frames) but neither measures
// again nor marks again: output resumes at once.
TEST(Stage1Reset, KeepsTheMeasurementAndEmptiesTheFifo) {
  const Scene scene = QuietScene();
  const std::vector<uint8_t> capture = Capture(scene, Packing::kLeft32, 8);
  Stage1Config config;
  config.aec = 0;
  Stage1Session s(config);
  const size_t block = kBlock * kFrame8x4;
  for (int c = 0; c < 150; ++c) {
    w6ad1_putdata(s.handle, reinterpret_cast<const char*>(capture.data() + c * block), static_cast<int>(block));
  }
  EXPECT_EQ(w6ad1_getdatalen(s.handle), 50 * 160 * 6 * 4);
  EXPECT_EQ(0, w6ad1_reset(s.handle));
  EXPECT_EQ(0, w6ad1_getdatalen(s.handle));
  const char* out = nullptr;
  int n = 0;
  w6ad1_putdata2(s.handle, reinterpret_cast<const char*>(capture.data() + 150 * block), static_cast<int>(block), &out,
                 &n);
  ASSERT_EQ(n, 160 * 6 * 4);
  // Not a mark: the DC-free noise of microphone 0.
  float first;
  std::memcpy(&first, out, sizeof(first));
  EXPECT_NE(first, 1.0f);
}

TEST(Stage1Lifecycle, CreatesTheDebugDirectoryNamedByTheEnvironmentAndWritesNothing) {
  Stage1Config config;
  Stage1Session s(config);
  ASSERT_NE(s.handle, nullptr);
  ASSERT_TRUE(std::filesystem::is_directory(s.debugDir));
  const std::vector<uint8_t> capture = Capture(QuietScene(), Packing::kLeft32, 8);
  w6ad1_putdata(s.handle, reinterpret_cast<const char*>(capture.data()), static_cast<int>(capture.size()));
  EXPECT_TRUE(std::filesystem::is_empty(s.debugDir));
}

TEST(Stage1Lifecycle, RefusesWhatItCannotRun) {
  EXPECT_EQ(nullptr, w6ad1_create());  // no store
  EXPECT_EQ(-1, w6ad1_sysinit(nullptr));
  {
    Stage1Config config;
    config.ref_mics = "";
    LogCapture log;
    Stage1Session s(config);
    EXPECT_EQ(nullptr, s.handle);
    EXPECT_TRUE(log.Contains("w6ssp.aec.ref.mics is missing")) << log.Dump();
  }
  {
    Stage1Config config;
    Stage1Session s(config);
    ASSERT_NE(s.handle, nullptr);
    // The store outlives its instances.
    EXPECT_EQ(-1, w6ad1_sysexit());
    EXPECT_EQ(0, w6ad1_sysinit("/nonexistent"));  // kept: the directory is ignored
    void* again = w6ad1_create();
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(0, w6ad1_free(again));
  }
}

TEST(Stage1Lifecycle, NullHandlesAndEmptyBlocksDoNothing) {
  const char* out = "x";
  int n = 7;
  EXPECT_EQ(0, w6ad1_putdata2(nullptr, "abcd", 4, &out, &n));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(0, n);
  EXPECT_EQ(0, w6ad1_putdata(nullptr, "abcd", 4));
  EXPECT_EQ(0, w6ad1_getdatalen(nullptr));
  char dst[4];
  EXPECT_EQ(0, w6ad1_getdata(nullptr, dst, 4));
  EXPECT_EQ(0, w6ad1_reset(nullptr));
  EXPECT_EQ(0, w6ad1_free(nullptr));
  EXPECT_EQ(0, w6ad_mem_print());

  Stage1Config config;
  Stage1Session s(config);
  ASSERT_NE(s.handle, nullptr);
  // An empty block, a null block and a partial sample instant give nothing.
  EXPECT_EQ(0, w6ad1_putdata2(s.handle, nullptr, 100, &out, &n));
  EXPECT_EQ(0, n);
  EXPECT_EQ(0, w6ad1_putdata2(s.handle, "abcd", 4, &out, &n));
  EXPECT_EQ(0, n);
  EXPECT_EQ(0, w6ad1_putdata2(s.handle, "abcd", -4, &out, &n));
  EXPECT_EQ(0, n);
}

}  // namespace
