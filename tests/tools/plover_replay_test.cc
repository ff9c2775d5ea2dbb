// plover-replay and plover-scene, run as a user runs them: the example
// capture (music through a room, the tone word from 60 degrees, a spoken
// command) goes through the whole front end, and what comes out is checked
// against the scene's truth; malformed captures are refused with one line
// and leave nothing behind.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opusfile.h>
#include <sndfile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "include/kestrel.h"
#include "tests/support/tool_run.h"

namespace {

using testing_support::ReadFile;
using testing_support::RunTool;
using testing_support::ToolRun;

const std::string kReplay = PLOVER_REPLAY_BIN;
const std::string kScene = PLOVER_SCENE_BIN;

// A folder of the test's own, removed with everything in it.
struct TempFolder {
  TempFolder() {
    std::string pattern = std::string(::testing::TempDir()) + "/plover_replay_XXXXXX";
    path = mkdtemp(&pattern[0]) != nullptr ? pattern : "";
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return lines;
}

// The text after "key": up to the next comma or closing brace.
std::string Field(const std::string& json, const std::string& key) {
  const std::string k = "\"" + key + "\": ";
  const size_t at = json.find(k);
  if (at == std::string::npos) return "";
  size_t from = at + k.size(), to = json.find_first_of(",}", from);
  std::string v = json.substr(from, to - from);
  if (!v.empty() && v.front() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

double Number(const std::string& json, const std::string& key) {
  const std::string v = Field(json, key);
  return v.empty() ? NAN : std::atof(v.c_str());
}

double AngleBetween(double a, double b) {
  const double d = std::fmod(std::fabs(a - b), 360.0);
  return std::min(d, 360.0 - d);
}

// Highest normalised correlation of `ref` with any stretch of `y`.
double BestCorrelation(const std::vector<float>& ref, const std::vector<float>& y) {
  double best = 0.0, rr = 0.0;
  for (float v : ref) rr += static_cast<double>(v) * v;
  const int n = static_cast<int>(ref.size());
  for (int lag = 0; lag + n <= static_cast<int>(y.size()); ++lag) {
    double xy = 0.0, yy = 0.0;
    for (int j = 0; j < n; ++j) {
      xy += static_cast<double>(ref[j]) * y[lag + j];
      yy += static_cast<double>(y[lag + j]) * y[lag + j];
    }
    if (yy > 0.0) best = std::max(best, xy / std::sqrt(rr * yy));
  }
  return best;
}

// The spoken command the scene uses, at 16 kHz.
std::vector<float> Command() {
  w6_aud_data* aud = w6_aud_in((std::string(PLOVER_TEST_DATA) + "/stage2/command.wav").c_str(), 16000);
  std::vector<float> x;
  if (aud != nullptr && aud->channels == 1) x.assign(aud->data[0], aud->data[0] + aud->samples);
  w6_aud_free(aud);
  return x;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PloverReplay, TheExampleCaptureGivesTheWakeWordItsDirectionAndTheCommand) {
  TempFolder tmp;
  const std::string cfg = tmp.path + "/config", capture = tmp.path + "/capture.wav", out = tmp.path + "/out";
  const ToolRun scene = RunTool(kScene, {capture, "--write-config", cfg});
  ASSERT_EQ(0, scene.status) << scene.err;
  const std::string truth = ReadFile(tmp.path + "/capture.json");
  const double azimuth = Number(truth, "azimuth");
  ASSERT_EQ(60.0, azimuth) << truth;
  ASSERT_LT(Number(truth, "seconds"), 8.0) << "the example stays short";

  const ToolRun run = RunTool(kReplay, {cfg, capture, out});
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ("", run.err) << "no progress bar when standard error is not a terminal";
  EXPECT_NE(std::string::npos, run.out.find("requests: 1 delivered, 0 cancelled")) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("real-time factors")) << run.out;

  // The events, in order: the candidate from the talker's direction, the
  // command, and the request delivered whole.
  const std::vector<std::string> events = Lines(ReadFile(out + "/events.jsonl"));
  SCOPED_TRACE(ReadFile(out + "/events.jsonl"));
  const std::vector<std::string> wanted = {"awake_pre", "awake_cmd", "vad_start", "vad_data", "vad_end", "debug_audio"};
  size_t next = 0;
  int wakeEvents = 0;
  double lastTime = 0.0;
  for (const std::string& e : events) {
    const std::string name = Field(e, "name");
    EXPECT_GE(Number(e, "time"), lastTime) << e;
    lastTime = Number(e, "time");
    EXPECT_FALSE(std::isnan(Number(e, "code"))) << e;
    EXPECT_FALSE(std::isnan(Number(e, "len"))) << e;
    if (name.rfind("awake_", 0) == 0 || name == "sleep" || name == "hotword") ++wakeEvents;
    if (name == "awake_pre") {
      EXPECT_LT(AngleBetween(Number(e, "direction"), azimuth), 15.0) << e;
    }
    if (next < wanted.size() && name == wanted[next]) ++next;
  }
  EXPECT_EQ(wanted.size(), next) << "events out of order or missing";
  // The candidate is reported once the word is over, not before it.
  const double wordEnd = Number(truth.substr(truth.find("\"word\"")), "end");
  for (const std::string& e : events) {
    if (Field(e, "name") == "awake_pre") {
      EXPECT_GT(Number(e, "time"), wordEnd) << e;
    }
  }

  // request-1.opus is an Ogg Opus stream any player opens, and it holds the
  // command.
  int err = 0;
  OggOpusFile* of = op_open_file((out + "/request-1.opus").c_str(), &err);
  ASSERT_NE(nullptr, of) << "opusfile error " << err;
  const OpusHead* head = op_head(of, -1);
  ASSERT_NE(nullptr, head);
  EXPECT_EQ(1, head->channel_count);
  EXPECT_EQ(16000u, head->input_sample_rate);
  std::vector<float> decoded48;
  float buf[5760];
  int got;
  while ((got = op_read_float(of, buf, 5760, nullptr)) > 0) decoded48.insert(decoded48.end(), buf, buf + got);
  EXPECT_EQ(0, got) << "the stream decodes to its end";
  op_free(of);
  // Nothing above 8 kHz was encoded, so every third sample is the 16-kHz
  // signal.
  std::vector<float> decoded;
  for (size_t i = 0; i < decoded48.size(); i += 3) decoded.push_back(decoded48[i]);
  const std::vector<float> command = Command();
  ASSERT_GT(command.size(), 16000u);
  EXPECT_GT(decoded.size(), command.size());
  const double correlation = BestCorrelation(command, decoded);
  EXPECT_GT(correlation, 0.7);
  RecordProperty("command_correlation", std::to_string(correlation));

  // The decoded WAV beside it is the same audio.
  SF_INFO info{};
  SNDFILE* wav = sf_open((out + "/request-1.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(nullptr, wav);
  EXPECT_EQ(16000, info.samplerate);
  EXPECT_NEAR(static_cast<double>(info.frames), static_cast<double>(decoded.size()), 320.0);
  sf_close(wav);
  EXPECT_TRUE(Exists(out + "/wake-1.opus") && Exists(out + "/wake-1.wav"));

  // The stages' audio: six echo-cancelled microphones and one 16-bit beam.
  info = SF_INFO{};
  wav = sf_open((out + "/stage1.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(nullptr, wav);
  EXPECT_EQ(6, info.channels);
  EXPECT_EQ(16000, info.samplerate);
  EXPECT_EQ(SF_FORMAT_FLOAT, info.format & SF_FORMAT_SUBMASK);
  const sf_count_t stage1Frames = info.frames;
  sf_close(wav);
  info = SF_INFO{};
  wav = sf_open((out + "/stage3.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(nullptr, wav);
  EXPECT_EQ(1, info.channels);
  EXPECT_EQ(SF_FORMAT_PCM_16, info.format & SF_FORMAT_SUBMASK);
  EXPECT_NEAR(static_cast<double>(info.frames), static_cast<double>(stage1Frames), 160.0);
  sf_close(wav);

  // The timeline is well-formed SVG with one marker per wake event.
  const std::string svgPath = out + "/timeline.svg";
  const ToolRun lint = testing_support::RunToolLine("xmllint", "--noout " + testing_support::ShellQuote(svgPath));
  EXPECT_EQ(0, lint.status) << lint.err;
  const std::string svg = ReadFile(svgPath);
  EXPECT_NE(std::string::npos, svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""));
  size_t markers = 0;
  for (size_t at = svg.find("class=\"wake-event\""); at != std::string::npos; at = svg.find("class=\"wake-event\"", at + 1))
    ++markers;
  EXPECT_EQ(static_cast<size_t>(wakeEvents), markers);
  EXPECT_GE(wakeEvents, 2);

  // Nothing is left beside the output folder.
  for (const std::string& n : Names(tmp.path)) EXPECT_EQ(std::string::npos, n.find("staging")) << n;
}

// A capture in code: `seconds` of low noise on every channel.
bool WriteCapture(const std::string& path, int channels, int rate, int format, double seconds) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (f == nullptr) return false;
  const int n = static_cast<int>(seconds * rate);
  std::vector<int> frames(static_cast<size_t>(n) * channels);
  unsigned state = 7;
  for (int& v : frames) {
    state = state * 1103515245u + 12345u;
    v = static_cast<int>((state >> 16) & 0xFF) << 12;
  }
  const bool ok = sf_writef_int(f, frames.data(), n) == n;
  return sf_close(f) == 0 && ok;
}

struct BadCapture {
  const char* what;
  int channels, rate, format;
  bool truncate;
  const char* reason;  // the failure line holds it
};

TEST(PloverReplay, AMalformedCaptureFailsWithOneLineAndWritesNothing) {
  TempFolder tmp;
  const std::string cfg = tmp.path + "/config";
  ASSERT_EQ(0, RunTool(kScene, {tmp.path + "/unused.wav", "--write-config", cfg, "--music-db", "off"}).status);
  const BadCapture cases[] = {
      {"truncated", 8, 48000, SF_FORMAT_PCM_24, true, "truncated"},
      {"six channels for eight", 6, 48000, SF_FORMAT_PCM_24, false, "6 channels"},
      {"44.1 kHz", 8, 44100, SF_FORMAT_PCM_16, false, "48000 Hz"},
      {"8-bit samples", 8, 48000, SF_FORMAT_PCM_U8, false, "16-, 24- or 32-bit"},
  };
  for (const BadCapture& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string capture = tmp.path + "/bad.wav", out = tmp.path + "/out";
    ASSERT_TRUE(WriteCapture(capture, c.channels, c.rate, c.format, 0.5));
    if (c.truncate) {
      const std::string bytes = ReadFile(capture);
      ASSERT_EQ(0, truncate(capture.c_str(), static_cast<off_t>(bytes.size() / 2)));
    }
    const ToolRun r = RunTool(kReplay, {cfg, capture, out});
    EXPECT_NE(0, r.status);
    EXPECT_EQ(1, r.ErrLines()) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.reason)) << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_FALSE(Exists(out));
    for (const std::string& n : Names(tmp.path)) EXPECT_EQ(std::string::npos, n.find("staging")) << n;
  }
  // Not a WAV file at all, and no file.
  std::FILE* text = std::fopen((tmp.path + "/notes.wav").c_str(), "w");
  ASSERT_NE(nullptr, text);
  std::fputs("not audio\n", text);
  std::fclose(text);
  for (const std::string& capture : {tmp.path + "/notes.wav", tmp.path + "/missing.wav"}) {
    const ToolRun r = RunTool(kReplay, {cfg, capture, tmp.path + "/out"});
    EXPECT_NE(0, r.status);
    EXPECT_EQ(1, r.ErrLines()) << r.err;
    EXPECT_FALSE(Exists(tmp.path + "/out"));
  }
  // A configuration folder without w6ssp.cfg, and one without the wake
  // words and model, which stage 2 cannot start with.
  ASSERT_TRUE(WriteCapture(tmp.path + "/ok.wav", 8, 48000, SF_FORMAT_PCM_24, 0.2));
  ToolRun r = RunTool(kReplay, {tmp.path, tmp.path + "/ok.wav", tmp.path + "/out"});
  EXPECT_NE(0, r.status);
  EXPECT_EQ(1, r.ErrLines()) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("w6ssp.cfg")) << r.err;
  EXPECT_FALSE(Exists(tmp.path + "/out"));
  const std::string bare = tmp.path + "/bare";
  ASSERT_EQ(0, mkdir(bare.c_str(), 0777));
  std::FILE* cfgFile = std::fopen((bare + "/w6ssp.cfg").c_str(), "w");
  ASSERT_NE(nullptr, cfgFile);
  std::fputs(ReadFile(cfg + "/w6ssp.cfg").c_str(), cfgFile);
  std::fclose(cfgFile);
  r = RunTool(kReplay, {bare, tmp.path + "/ok.wav", tmp.path + "/out"});
  EXPECT_NE(0, r.status);
  EXPECT_EQ(1, r.ErrLines()) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("stage 2 cannot start")) << r.err;
  EXPECT_FALSE(Exists(tmp.path + "/out"));
  for (const std::string& n : Names(tmp.path)) EXPECT_EQ(std::string::npos, n.find("staging")) << n;
}

// Every sample format a capture may come in reaches stage 1 at the same
// level: 1.5 s of a 1-kHz tone at 0.01 of full scale on the six
// microphones, silent references (so the second after the first is
// delivered), read back from stage1.wav on the same scale.
TEST(PloverReplay, EverySampleFormatReachesStageOneAtTheSameLevel) {
  TempFolder tmp;
  const std::string cfg = tmp.path + "/config";
  ASSERT_EQ(0, RunTool(kScene, {tmp.path + "/unused.wav", "--write-config", cfg, "--music-db", "off"}).status);
  const struct {
    const char* name;
    int format;
  } formats[] = {{"16-bit", SF_FORMAT_PCM_16}, {"24-bit", SF_FORMAT_PCM_24}, {"32-bit", SF_FORMAT_PCM_32},
                 {"float", SF_FORMAT_FLOAT}, {"double", SF_FORMAT_DOUBLE}};
  constexpr double kAmplitude = 0.01;
  for (const auto& f : formats) {
    SCOPED_TRACE(f.name);
    const std::string capture = tmp.path + "/" + f.name + ".wav", out = tmp.path + "/out-" + f.name;
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 8;
    info.format = SF_FORMAT_WAV | f.format;
    SNDFILE* w = sf_open(capture.c_str(), SFM_WRITE, &info);
    ASSERT_NE(nullptr, w);
    const int n = 72000;
    std::vector<float> frames(static_cast<size_t>(n) * 8, 0.0f);
    for (int j = 0; j < n; ++j)
      for (int m = 0; m < 6; ++m) frames[static_cast<size_t>(j) * 8 + m] = static_cast<float>(kAmplitude * std::sin(2.0 * M_PI * 1000.0 * j / 48000.0));
    ASSERT_EQ(n, sf_writef_float(w, frames.data(), n));
    ASSERT_EQ(0, sf_close(w));

    const ToolRun r = RunTool(kReplay, {cfg, capture, out});
    ASSERT_EQ(0, r.status) << r.err;
    info = SF_INFO{};
    SNDFILE* s1 = sf_open((out + "/stage1.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(nullptr, s1);
    ASSERT_EQ(6, info.channels);
    ASSERT_GT(info.frames, 4000) << "stage 1 delivers the half second after its measurement";
    std::vector<float> y(static_cast<size_t>(info.frames) * 6);
    ASSERT_EQ(info.frames, sf_readf_float(s1, y.data(), info.frames));
    sf_close(s1);
    double sum = 0.0;
    const int from = static_cast<int>(info.frames) / 2;
    for (int j = from; j < info.frames; ++j) sum += static_cast<double>(y[static_cast<size_t>(j) * 6]) * y[static_cast<size_t>(j) * 6];
    const double rms = std::sqrt(sum / (info.frames - from));
    EXPECT_NEAR(20.0 * std::log10(rms / (kAmplitude / std::sqrt(2.0))), 0.0, 1.0) << "rms " << rms;
  }
}

TEST(PloverReplay, OutputsReplaceAPreviousReplayButNeverOtherFiles) {
  TempFolder tmp;
  const std::string cfg = tmp.path + "/config", capture = tmp.path + "/quiet.wav", out = tmp.path + "/out";
  ASSERT_EQ(0, RunTool(kScene, {tmp.path + "/unused.wav", "--write-config", cfg, "--music-db", "off"}).status);
  ASSERT_TRUE(WriteCapture(capture, 8, 48000, SF_FORMAT_FLOAT, 1.5));
  ASSERT_EQ(0, mkdir(out.c_str(), 0777));
  // A previous replay's request that this capture does not have.
  std::FILE* f = std::fopen((out + "/request-7.opus").c_str(), "w");
  ASSERT_NE(nullptr, f);
  std::fclose(f);
  // With the log unset, as in a user's shell, the libraries' lines go into
  // the outputs too.
  ToolRun r = RunTool(kReplay, {cfg, capture, out, "--asr"}, testing_support::LogEnv::kUser);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ((std::vector<std::string>{"events.jsonl", "plover.log", "stage1.wav", "stage3.wav", "timeline.svg"}),
            Names(out));
  EXPECT_NE(std::string::npos, r.out.find("events: none")) << r.out;

  // A folder holding something else is refused as it is.
  f = std::fopen((out + "/notes.txt").c_str(), "w");
  ASSERT_NE(nullptr, f);
  std::fclose(f);
  r = RunTool(kReplay, {cfg, capture, out});
  EXPECT_NE(0, r.status);
  EXPECT_EQ(1, r.ErrLines()) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("notes.txt")) << r.err;
  EXPECT_EQ(6u, Names(out).size());
}

TEST(PloverReplay, HelpAndUsageErrors) {
  for (const std::string& bin : {kReplay, kScene}) {
    const ToolRun help = RunTool(bin, {"--help"});
    EXPECT_EQ(0, help.status) << bin;
    EXPECT_EQ(0u, help.out.rfind("usage: ", 0)) << help.out;
    EXPECT_NE(std::string::npos, help.out.find("Exit status: 0 on success, 1 when an input is bad")) << help.out;
    const ToolRun bad = RunTool(bin, {"--no-such-option"});
    EXPECT_EQ(2, bad.status) << bin;
    EXPECT_EQ(1, bad.ErrLines()) << bad.err;
  }
  // Command lines that are wrong exit 2, as with every tool; a bad input 1.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--awake=2", "a", "b", "c"}, {"a", "b"}}) {
    const ToolRun r = RunTool(kReplay, args);
    EXPECT_EQ(2, r.status) << args[0];
    EXPECT_EQ(1, r.ErrLines()) << r.err;
  }
  const ToolRun scene = RunTool(kScene, {"out.wav", "--azimuth", "north"});
  EXPECT_EQ(2, scene.status);
  EXPECT_EQ(1, scene.ErrLines()) << scene.err;
  const ToolRun missing = RunTool(kReplay, {"/nonexistent-config", "/nonexistent.wav", "/nonexistent-out"});
  EXPECT_EQ(1, missing.status);
  EXPECT_EQ(1, missing.ErrLines()) << missing.err;
}

}  // namespace
