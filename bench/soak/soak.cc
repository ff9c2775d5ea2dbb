// The front end's soak: synthesised capture of the example device, fed
// through stages 1, 2 and 3 in 10-ms blocks for a given stretch of audio
// time, with resident memory sampled every minute of audio.
//
// The capture repeats a set of 10-second scenes with variations: the tone
// wake word or the sleep word (the same tones backwards) from different
// directions, alone or followed by a spoken request, with the loudspeakers
// playing music or silent. Stage 1 gets the raw 48 kHz capture of six
// microphones and two references; its output goes to stage 2 (with its echo
// condition) and to stage 3. Every stage-2 event is checked for form.
//
//   plover_soak [--captures DIR] [--memcheck] [SECONDS]   (default 3600)
//   plover_soak --write-captures DIR
//
// Prints one line per minute of audio (resident memory, events so far) and a
// verdict: memory after the first minute must stay within 1 MB of the first
// minute's sample, every event must be well-formed, and a run that played
// every scene must have seen every kind of event the scenes are made for
// and blocks with and without echo. Exit status 0 when all hold. Built with
// the benchmarks; meant to run under `nice`.
//
// Under valgrind the synthesis of the scenes (room responses, fractional
// delays) would cost more than the stages themselves, and it is test code,
// not what the check is for: --write-captures writes the scenes' capture
// bytes into DIR (run natively), and --captures DIR plays those files
// instead of synthesising. --memcheck leaves resident memory out of the
// verdict, since under the checker it is the checker's
// (scripts/soak-memcheck.sh does all of this).
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "include/plover.h"
#include "tests/frontend/config/example_config.h"
#include "tests/frontend/stage/stage1/capture_scene.h"
#include "tests/frontend/stage/stage2/scene.h"
#include "tests/fuzz/stage2_events.h"

namespace {

namespace ts = testing_support;

constexpr int kSceneSeconds = 10;
constexpr int kChannels = 8;  // six microphones, two references
constexpr int kFrameBytes = kChannels * 4;
constexpr int kBlockFrames48 = 480;  // 10 ms at 48 kHz
constexpr long kBlocksPerMinute = 6000;
// The front end's scale over the 16-bit scale the tone word is made on.
constexpr float kToFrontEnd = 64.0f;

struct Variant {
  bool first;      // starts with the quiet second stage 1 measures the microphones in
  bool playback;   // music on both loudspeakers
  bool request;    // a spoken request follows the word
  bool sleep;      // the sleep word is wanted and said (else the wake word)
  double azimuth;  // the talker's direction
};

// The first scene starts the stream; the others repeat after it. Between
// them: playback on and off, wake and sleep words with and without a
// request, so that every kind of event comes up in each pass.
const Variant kVariants[] = {
    {true, false, true, false, 90.0},   {false, true, false, false, 200.0}, {false, false, false, true, 330.0},
    {false, true, true, false, 30.0},   {false, false, false, false, 150.0}, {false, true, true, true, 270.0},
};
constexpr size_t kScenes = sizeof(kVariants) / sizeof(kVariants[0]);

// The events a pass over every scene must bring: wake words with and
// without a request, the sleep word, the request's start, speech and end,
// and the held speech of a word without a request given up.
const int kExpected[] = {w6ad_awake_pre, w6ad_awake_cmd, w6ad_awake_nocmd, w6ad_sleep,     w6ad_vad_start,
                         w6ad_vad_data,  w6ad_vad_end,   w6ad_vad_cancel,  w6ad_debug_audio};

// The sleep word: the wake word's tones backwards.
const char kSleepWord[] =
    "vt.word.1.id = 1\n"
    "vt.word.1.content = senot\n"
    "vt.word.1.pholst = hi|# mid|# lo|#\n"
    "vt.word.1.block.score.avg = 3.0\n"
    "vt.word.1.block.score.min = -1.0\n";

std::vector<uint8_t> Make(const Variant& v, unsigned seed) {
  ts::SceneDesc desc;
  desc.quiet_s = v.playback ? (v.first ? 1.25 : 0.0) : kSceneSeconds;
  desc.play_s = v.playback ? kSceneSeconds - desc.quiet_s : 0.0;
  ts::Scene scene = ts::MakeScene(desc);
  // The talker: the word from the variant's direction, then perhaps a
  // request, over the scene.
  stage2_scene::Track track(seed);
  track.Quiet(v.first ? 2.0 : 1.0);
  if (v.sleep) track.Tones({2, 1, 0});
  else track.Tones();
  track.Quiet(0.15);
  if (v.request) track.Speech(stage2_scene::Command());
  const std::vector<float> talker = stage2_scene::Render(track.samples, v.azimuth, 0.0f, seed);
  const size_t n = std::min(talker.size() / stage2_scene::kMics, static_cast<size_t>(scene.length));
  for (int m = 0; m < ts::kSceneMics; ++m) {
    for (size_t i = 1; i < n; ++i) scene.mic[m][i] += kToFrontEnd * talker[i * stage2_scene::kMics + m];
  }
  return ts::Capture(scene, ts::Packing::kLeft32, kChannels);
}

std::string CapturePath(const std::string& dir, size_t k) { return dir + "/scene-" + std::to_string(k) + ".cap"; }

bool WriteCaptures(const std::string& dir) {
  for (size_t k = 0; k < kScenes; ++k) {
    const std::vector<uint8_t> bytes = Make(kVariants[k], static_cast<unsigned>(11 + k));
    std::ofstream out(CapturePath(dir, k), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "soak: %s could not be written\n", CapturePath(dir, k).c_str());
      return false;
    }
  }
  return true;
}

// A scene's capture as --write-captures wrote it: whole blocks of the
// eight-channel stream, or nothing.
std::vector<uint8_t> ReadCapture(const std::string& dir, size_t k) {
  std::ifstream in(CapturePath(dir, k), std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty() || bytes.size() % (kBlockFrames48 * kFrameBytes) != 0) {
    std::fprintf(stderr, "soak: %s is missing or not whole blocks of %d channels (plover_soak --write-captures)\n",
                 CapturePath(dir, k).c_str(), kChannels);
    bytes.clear();
  }
  return bytes;
}

// The example configuration with the sleep word added.
bool AddSleepWord(const char* dir) {
  const std::string path = std::string(dir) + "/vt.new.cfg";
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string one = "vt.words.num = 1\n";
  const size_t at = text.find(one);
  if (at == std::string::npos) return false;
  text.replace(at, one.size(), "vt.words.num = 2\n");
  text += kSleepWord;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

long ResidentKb() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

const char* Name(int code) {
  switch (code) {
    case w6ad_vad_start: return "vad_start";
    case w6ad_vad_data: return "vad_data";
    case w6ad_vad_end: return "vad_end";
    case w6ad_vad_cancel: return "vad_cancel";
    case w6ad_awake_pre: return "awake_pre";
    case w6ad_awake_nocmd: return "awake_nocmd";
    case w6ad_awake_cmd: return "awake_cmd";
    case w6ad_sleep: return "sleep";
    case w6ad_debug_audio: return "debug_audio";
    default: return "other";
  }
}

int Usage() {
  std::fprintf(stderr,
               "usage: plover_soak [--captures DIR] [--memcheck] [SECONDS]\n"
               "       plover_soak --write-captures DIR\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long seconds = 3600;
  std::string captures, writeTo;
  bool memcheck = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--captures" && i + 1 < argc) captures = argv[++i];
    else if (a == "--write-captures" && i + 1 < argc) writeTo = argv[++i];
    else if (a == "--memcheck") memcheck = true;
    else if (!a.empty() && a[0] != '-') seconds = std::atol(a.c_str());
    else return Usage();
  }
  if (!writeTo.empty()) return WriteCaptures(writeTo) ? 0 : 1;

  ts::ExampleConfigDir config;
  if (!config.ok() || !AddSleepWord(config.path())) {
    std::fprintf(stderr, "soak: the example configuration could not be written\n");
    return 2;
  }
  // The debug directory the stages create goes inside the configuration's.
  setenv("PLOVER_DEBUG_DIR", (std::string(config.path()) + "/debug").c_str(), 1);
  w6ad1_sysinit(config.path());
  w6ad2_sysinit(config.path());
  w6ad3_sysinit(config.path());
  void* one = w6ad1_create();
  void* two = w6ad2_create();
  void* three = w6ad3_create();
  if (one == nullptr || two == nullptr || three == nullptr) {
    std::fprintf(stderr, "soak: a stage could not be created\n");
    return 2;
  }

  // Each scene is made (or read) when first needed, so that a short run
  // makes only what it plays.
  std::vector<std::vector<uint8_t>> segments(kScenes);

  std::map<int, long> counts;
  long malformed = 0, stage3Bytes = 0, blocks = 0, echoBlocks = 0;
  long firstMinuteKb = 0, peakAfterKb = 0;
  size_t played = 0;  // scenes begun
  const long totalBlocks = seconds * 100;
  std::printf("minute  rss_kb  events(awake_cmd awake_nocmd vad_start vad_data vad_end sleep)\n");
  for (size_t s = 0; blocks < totalBlocks; ++s) {
    // After the first pass, the repeats (never the measuring scene again).
    const size_t k = s < kScenes ? s : 1 + (s - 1) % (kScenes - 1);
    if (segments[k].empty()) {
      segments[k] = captures.empty() ? Make(kVariants[k], static_cast<unsigned>(11 + k)) : ReadCapture(captures, k);
      if (segments[k].empty()) return 2;
    }
    const Variant& v = kVariants[k];
    const std::vector<uint8_t>& seg = segments[k];
    const size_t frames = seg.size() / kFrameBytes;
    ++played;
    for (size_t at = 0; at + kBlockFrames48 <= frames && blocks < totalBlocks; at += kBlockFrames48) {
      const char* out = nullptr;
      int outBytes = 0;
      const int echo = w6ad1_putdata2(one, reinterpret_cast<const char*>(seg.data()) + at * kFrameBytes,
                                      kBlockFrames48 * kFrameBytes, &out, &outBytes);
      echoBlocks += echo;
      w6ad2_putaudiodata2(two, out, outBytes, echo, 1, v.sleep ? 1 : 0, v.request ? 1 : 0);
      w6ad_msg_block** msgs = nullptr;
      int count = 0;
      w6ad2_getmsg2(two, &msgs, &count);
      for (int i = 0; i < count; ++i) {
        if (!stage2_events::WellFormed(msgs[i])) ++malformed;
        if (msgs[i] != nullptr) ++counts[msgs[i]->msg];
      }
      char* pcm = nullptr;
      int pcmBytes = 0;
      w6ad3_putdata2(three, out, outBytes, &pcm, &pcmBytes);
      stage3Bytes += pcmBytes;
      ++blocks;
      if (blocks % kBlocksPerMinute == 0) {
        const long kb = ResidentKb();
        if (blocks == kBlocksPerMinute) firstMinuteKb = kb;
        else if (kb > peakAfterKb) peakAfterKb = kb;
        std::printf("%6ld %7ld  %ld %ld %ld %ld %ld %ld\n", blocks / kBlocksPerMinute, kb, counts[w6ad_awake_cmd],
                    counts[w6ad_awake_nocmd], counts[w6ad_vad_start], counts[w6ad_vad_data], counts[w6ad_vad_end],
                    counts[w6ad_sleep]);
        std::fflush(stdout);
      }
    }
  }
  w6ad3_free(three);
  w6ad2_free(two);
  w6ad1_free(one);
  w6ad3_sysexit();
  w6ad2_sysexit();
  w6ad1_sysexit();

  std::printf("audio %ld s in %ld blocks; blocks with echo %ld; stage-3 bytes %ld\nevents:", blocks / 100, blocks,
              echoBlocks, stage3Bytes);
  for (const auto& c : counts) std::printf(" %s %ld", Name(c.first), c.second);
  std::printf("\nmalformed events %ld\n", malformed);
  bool ok = malformed == 0;
  // Only a run that went through the last scene and into the next can
  // have seen the last scene's events.
  if (played > kScenes) {
    std::string missing;
    for (int code : kExpected) {
      if (counts[code] == 0) missing += std::string(" ") + Name(code);
    }
    if (echoBlocks == 0 || echoBlocks == blocks) missing += " blocks-with-and-without-echo";
    std::printf("events of every kind: %s\n", missing.empty() ? "yes" : ("missing" + missing).c_str());
    ok = ok && missing.empty();
  }
  const long growth = peakAfterKb > firstMinuteKb ? peakAfterKb - firstMinuteKb : 0;
  if (blocks > kBlocksPerMinute) {
    std::printf("memory: %ld kB after the first minute, growth %ld kB%s\n", firstMinuteKb, growth,
                memcheck ? " (the checker's, not judged)" : "");
  }
  if (!memcheck) ok = ok && growth < 1024;
  std::printf("%s\n", ok ? "soak passed" : "soak FAILED");
  return ok ? 0 : 1;
}
