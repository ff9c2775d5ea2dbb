// kestrel-example and kestrel-vt as a user runs them: the built-in example
// is written, the tone word found where it was spoken, the best score
// printed, and every failure is one line on standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/tool_run.h"

namespace {

using testing_support::RunToolLine;
using testing_support::ToolRun;

std::string Temp(const std::string& name) { return testing_support::ToolTempPath("kvt_" + name); }

ToolRun RunTool(const std::string& bin, const std::string& args) { return RunToolLine(bin, args); }

TEST(KestrelVtToolTest, FindsTheExampleWordAndFailsCleanly) {
  const std::string dir = Temp("example");
  ToolRun ex = RunTool(KESTREL_EXAMPLE_BIN, "'" + dir + "'");
  ASSERT_EQ(ex.status, 0) << ex.err;
  const std::string files = "'" + dir + "/tones.nnet' '" + dir + "/tones.phones' '" + dir + "/tones.wav'";

  ToolRun r = RunTool(KESTREL_VT_BIN, "--right-sil --words '" + dir + "/words.txt' " + files);
  ASSERT_EQ(r.status, 0) << r.err;
  // One detection: the word spoken at 2.00 s to 2.60 s (the reversed tones
  // later in the file are no word).
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_NE(r.out.find("\ttones\tpre|awake|nocmd\tscore="), std::string::npos) << r.out;
  const double start = std::stod(r.out.substr(r.out.find("start=") + 6));
  const double end = std::stod(r.out.substr(r.out.find("end=") + 4));
  EXPECT_NEAR(start, 2.00, 0.1);
  EXPECT_NEAR(end, 2.60, 0.1);

  r = RunTool(KESTREL_VT_BIN, "--best --word 'tones=lo|# mid|# hi|#' " + files);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("best score 3.", 0), 0u) << r.out;
  // Where the best-scoring word lies: it peaks where the word ends.
  const size_t at = r.out.find(" at ");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_NEAR(std::stod(r.out.substr(at + 4)), 2.60, 0.1) << r.out;
  EXPECT_NE(r.out.find(" s (tones from 2."), std::string::npos) << r.out;

  EXPECT_EQ(RunTool(KESTREL_VT_BIN, "--help").status, 0);
  for (const std::string& bad : {"--word 'tones=lo|# mid|# hi|#' /nonexistent.nnet '" + dir + "/tones.phones' '" +
                                     dir + "/tones.wav'",
                                 files,  // no word; then a word without a block marker
                                 "--word 'x=lo mid' " + files, "--threshold abc --word 'a=b' " + files}) {
    SCOPED_TRACE(bad);
    ToolRun f = RunTool(KESTREL_VT_BIN, bad);
    EXPECT_NE(f.status, 0);
    EXPECT_EQ(f.ErrLines(), 1) << f.err;
  }
}

// A 16 kHz mono 16-bit WAV of `samples` zeros.
void WriteSilentWav(const std::string& path, int samples) {
  auto le = [](uint32_t v, int bytes) {
    std::string b;
    for (int i = 0; i < bytes; ++i) b += static_cast<char>((v >> (8 * i)) & 0xff);
    return b;
  };
  const uint32_t data = 2u * static_cast<uint32_t>(samples);
  std::string wav = "RIFF" + le(36 + data, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(16000, 4) +
                    le(32000, 4) + le(2, 2) + le(16, 2) + "data" + le(data, 4) + std::string(data, '\0');
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(wav.data(), 1, wav.size(), f), wav.size());
  std::fclose(f);
}

// --json gives a script one object per detection and a summary whose
// "detections" tells a file with the word from one without; the exit status
// is 0 for both (the file was processed).
TEST(KestrelVtToolTest, JsonLinesAndASummaryThatCountsDetections) {
  const std::string dir = Temp("json");
  ASSERT_EQ(RunTool(KESTREL_EXAMPLE_BIN, "'" + dir + "'").status, 0);
  const std::string model = "'" + dir + "/tones.nnet' '" + dir + "/tones.phones' ";
  const std::string word = "--right-sil --word 'tones=lo|# mid|# hi|#' ";

  ToolRun r = RunTool(KESTREL_VT_BIN, "--json " + word + model + "'" + dir + "/tones.wav'");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(testing_support::CountLines(r.out), 2) << r.out;
  const std::string first = r.out.substr(0, r.out.find('\n'));
  EXPECT_EQ(first.rfind("{\"type\":\"detection\",\"word\":\"tones\",\"time\":", 0), 0u) << first;
  EXPECT_NE(first.find(",\"flags\":[\"pre\",\"awake\",\"nocmd\"],\"score\":3."), std::string::npos) << first;
  EXPECT_NEAR(std::stod(first.substr(first.find("\"start\":") + 8)), 2.00, 0.1) << first;
  EXPECT_NEAR(std::stod(first.substr(first.find("\"end\":") + 6)), 2.60, 0.1) << first;
  EXPECT_EQ(r.out.substr(first.size() + 1), "{\"type\":\"summary\",\"audio\":\"" + dir +
                                                "/tones.wav\",\"duration\":5.20,\"words\":1,\"detections\":1,"
                                                "\"accepted\":1}\n");

  const std::string quiet = dir + "/quiet.wav";
  WriteSilentWav(quiet, 16000);
  r = RunTool(KESTREL_VT_BIN, "--json " + word + model + "'" + quiet + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"type\":\"summary\",\"audio\":\"" + quiet +
                       "\",\"duration\":1.00,\"words\":1,\"detections\":0,\"accepted\":0}\n");
  r = RunTool(KESTREL_VT_BIN, word + model + "'" + quiet + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "no detection\n");

  // --verbose: the engine's lines about the candidate say which word and when.
  r = RunToolLine(KESTREL_VT_BIN, "--verbose " + word + model + "'" + dir + "/tones.wav'",
                  testing_support::LogEnv::kUser);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("word tones: candidate from 2.0"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("s): silence follows it: nocmd"), std::string::npos) << r.err;

  // --best: the best-scoring word's span, or null when no path was complete.
  r = RunTool(KESTREL_VT_BIN, "--best --json " + word + model + "'" + dir + "/tones.wav'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("{\"type\":\"best\",\"word\":\"tones\",\"score\":3.", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\n{\"type\":\"summary\",\"audio\":"), std::string::npos) << r.out;
  r = RunTool(KESTREL_VT_BIN, "--best --json " + word + model + "'" + quiet + "'");
  EXPECT_EQ(r.out.rfind("{\"type\":\"best\",\"word\":\"tones\",\"score\":null,\"start\":null,\"end\":null}\n", 0),
            0u)
      << r.out;
}

// The example's classifier, as the README shows it: kestrel-cf tells the
// word from noise, and kestrel-vt --cf confirms the word with it (and
// cancels it when the classifier's threshold is above the word's score).
TEST(KestrelVtToolTest, TheExampleClassifierConfirmsTheWord) {
  const std::string dir = Temp("cf");
  ASSERT_EQ(RunTool(KESTREL_EXAMPLE_BIN, "'" + dir + "'").status, 0);
  const std::string cf = "'" + dir + "/tones.cf.nnet' ";

  ToolRun r = RunTool(KESTREL_CF_BIN, cf + "'" + dir + "/word.wav' '" + dir + "/noise.wav'");
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t tab1 = r.out.find('\t'), tab2 = r.out.find('\t', tab1 + 1);
  ASSERT_NE(tab2, std::string::npos) << r.out;
  EXPECT_GT(std::stod(r.out.substr(tab1 + 1)), -0.05) << r.out;
  EXPECT_LT(std::stod(r.out.substr(tab2 + 1)), -2.0) << r.out;

  const std::string rest = "--words '" + dir + "/words.txt' '" + dir + "/tones.nnet' '" + dir + "/tones.phones' '" +
                           dir + "/tones.wav'";
  r = RunTool(KESTREL_VT_BIN, "--cf " + cf + rest);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\ttones\tpre|awake|nocmd\t"), std::string::npos) << r.out;
  r = RunTool(KESTREL_VT_BIN, "--cf " + cf + "--cf-shield 0 " + rest);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\ttones\tpre|cancel\t"), std::string::npos) << r.out;
}

}  // namespace
