// kestrel-audio as a user runs it: help, info, resample, and one line on
// standard error with a non-zero status for every failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "kestrel.h"

#include "tests/support/tool_run.h"

namespace {

using testing_support::ToolRun;

// The arguments are passed as one raw shell line, so callers wrap paths in single quotes
// themselves.
ToolRun Tool(const std::string& args) {
  return testing_support::RunToolLine(KESTREL_AUDIO_TOOL, args, testing_support::LogEnv::kUser);
}

int Lines(const std::string& s) { return testing_support::CountLines(s); }

std::string TempPath(const std::string& name) {
  return std::string(::testing::TempDir()) + "/kaudio_" + std::to_string(getpid()) + "_" + name;
}

// Channel 0 holds 2000 and every other channel holds -2000, except at sample 7, which is ±12345.
// This makes the peak 12345, and any sample far from 7 checks the level.
std::string WriteTone(const std::string& name, int channels, int rate, int samples) {
  w6_aud_data* a = w6_aud_malloc(channels, rate, samples);
  for (int c = 0; c < channels; ++c)
    for (int i = 0; i < samples; ++i) a->data[c][i] = (c == 0 ? 1.0f : -1.0f) * (i == 7 ? 12345.0f : 2000.0f);
  const std::string path = TempPath(name);
  EXPECT_EQ(w6_aud_out(path.c_str(), a), 0);
  w6_aud_free(a);
  return path;
}

TEST(KestrelAudioTest, Help) {
  const ToolRun r = Tool("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("usage: kestrel-audio info FILE"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST(KestrelAudioTest, InfoAndResample) {
  const std::string in = WriteTone("in.wav", 2, 48000, 960);
  ToolRun r = Tool("info '" + in + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  // 960 samples at 48000 Hz give a duration of 960 / 48000 = 0.020 s.
  EXPECT_EQ(r.out, "format: WAV\nchannels: 2\nrate: 48000\nsamples: 960\nduration: 0.020 s\npeak: 12345\n");

  const std::string out = TempPath("out.wav");
  r = Tool("resample '" + in + "' '" + out + "' --rate 16000");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  w6_aud_data* a = w6_aud_in(out.c_str(), 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->channels, 2);
  EXPECT_EQ(a->rate, 16000);
  // 960 samples going from 48000 Hz to 16000 Hz gives 960 / 3 = 320. Sample 200 lies far from the
  // spike at 7, so it should stay within 20 of ±2000.
  EXPECT_EQ(a->samples, 320);
  EXPECT_NEAR(a->data[0][200], 2000.0f, 20.0f);
  EXPECT_NEAR(a->data[1][200], -2000.0f, 20.0f);
  w6_aud_free(a);
  std::remove(in.c_str());
  std::remove(out.c_str());
}

TEST(KestrelAudioTest, FailuresAreOneLineAndNonZero) {
  const std::string good = WriteTone("good.wav", 1, 16000, 100);
  const std::string bad = TempPath("bad.wav");
  {
    std::ofstream f(bad, std::ios::binary);
    f << "RIFF\x10\x00\x00\x00WAVEfmt ";  // the header stops short
  }
  // Every case must fail with exactly one line on standard error that starts with "kestrel-audio:
  // ".
  const std::string cases[] = {
      "",
      "info",
      "info '" + TempPath("missing.wav") + "'",
      "info '" + bad + "'",
      "info '" + good + "' --rate 8000",
      "resample '" + good + "' '" + TempPath("o.wav") + "'",
      "resample '" + good + "' '" + TempPath("o.wav") + "' --rate zero",
      "resample '" + good + "' '" + TempPath("o.wav") + "' --rate 272000",
      "resample '" + good + "' '" + TempPath("no/dir/o.wav") + "' --rate 8000",
      "convert '" + good + "'",
      "--bogus",
  };
  // Usage errors exit 2, bad input or a failed step 1.
  const std::string usage[] = {"", "info", "info '" + good + "' --rate 8000",
                               "resample '" + good + "' '" + TempPath("o.wav") + "'",
                               "resample '" + good + "' '" + TempPath("o.wav") + "' --rate zero", "convert '" + good + "'",
                               "--bogus"};
  for (const std::string& args : cases) {
    SCOPED_TRACE(args);
    const ToolRun r = Tool(args);
    // A case is judged a usage error only by an exact string match against the usage list.
    // Everything else, such as a missing file, the truncated header, rate 272000 or an output in a
    // missing directory, must exit 1.
    const bool isUsage = std::find(std::begin(usage), std::end(usage), args) != std::end(usage);
    EXPECT_EQ(r.status, isUsage ? 2 : 1);
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    // rfind with position 0 matches only at the start, so this checks that the message begins with
    // the prefix.
    EXPECT_EQ(r.err.rfind("kestrel-audio: ", 0), 0u) << r.err;
  }
  // With --verbose the library's reason comes first.
  const ToolRun r = Tool("info '" + bad + "' --verbose");
  EXPECT_NE(r.status, 0);
  // Only the reason's presence is checked here; the line count is not checked with --verbose.
  EXPECT_NE(r.err.find("the header is truncated"), std::string::npos) << r.err;
  std::remove(good.c_str());
  std::remove(bad.c_str());
}

// Raw .pcm output is what the reader reads back (one channel at 16 kHz of
// native floats), all of the input survives a conversion to any common
// rate, and an empty file converts to an empty one.
TEST(KestrelAudioTest, PcmOutputLosslessLengthsAndEmptyFiles) {
  const std::string in = WriteTone("mono.wav", 1, 16000, 16000);
  const std::string pcm = TempPath("out.pcm");
  ToolRun r = Tool("resample '" + in + "' '" + pcm + "' --rate 16000");
  ASSERT_EQ(r.status, 0) << r.err;
  // 16000 samples of 4-byte floats make 64000 bytes with no header, so the .pcm file is raw
  // samples.
  EXPECT_EQ(testing_support::ReadFile(pcm).size(), 16000u * sizeof(float));
  w6_aud_data* back = w6_aud_in(pcm.c_str(), 0);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->samples, 16000);
  // At 16000 Hz to 16000 Hz the spike at sample 7 must come back exactly, not merely close.
  EXPECT_EQ(back->data[0][7], 12345.0f);
  w6_aud_free(back);
  r = Tool("resample '" + in + "' '" + pcm + "' --rate 8000");
  // A .pcm output at any other rate is refused as bad input (status 1), not as a usage error.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("a .pcm file holds one channel at 16000 Hz"), std::string::npos) << r.err;

  // The 16000 input samples at 16 kHz last 1 s, so an output at rate r must hold exactly r
  // samples; for example, 44100 Hz gives 44100 samples and 1.000 s.
  for (int rate : {8000, 11025, 22050, 32000, 44100, 48000}) {
    SCOPED_TRACE(rate);
    const std::string out = TempPath("conv.wav");
    ASSERT_EQ(Tool("resample '" + in + "' '" + out + "' --rate " + std::to_string(rate)).status, 0);
    r = Tool("info '" + out + "'");
    EXPECT_NE(r.out.find("samples: " + std::to_string(rate) + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("duration: 1.000 s"), std::string::npos) << r.out;
    std::remove(out.c_str());
  }

  // A stereo file with zero samples must resample successfully to a file whose info reports 0
  // samples.
  const std::string empty = WriteTone("empty.wav", 2, 48000, 0);
  const std::string out = TempPath("empty_out.wav");
  r = Tool("resample '" + empty + "' '" + out + "' --rate 16000");
  EXPECT_EQ(r.status, 0) << r.err;
  r = Tool("info '" + out + "'");
  EXPECT_NE(r.out.find("samples: 0\n"), std::string::npos) << r.out;
  // A directory given as input fails with status 1 and exactly this single message.
  r = Tool("info /tmp");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kestrel-audio: /tmp is a directory, not a file\n");
  for (const std::string& p : {in, pcm, empty, out}) std::remove(p.c_str());
}

}  // namespace
