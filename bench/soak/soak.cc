// The front end's soak: synthesised capture of the example device, fed
// through stages 1, 2 and 3 in 10-ms blocks for a given stretch of audio
// time, with resident memory sampled every minute of audio.
//
// The capture repeats a set of 10-second scenes with variations: the tone
// wake word from different directions, alone or followed by a spoken
// request, with the loudspeakers playing music or silent, the sleep word
// wanted or not. Stage 1 gets the raw 48 kHz capture of six microphones and
// two references; its output goes to stage 2 (with its echo condition) and
// to stage 3. Every stage-2 event is checked for form.
//
//   plover_soak [SECONDS]   (default 3600)
//
// Prints one line per minute of audio (resident memory, events so far) and a
// verdict: memory after the first minute must stay within 1 MB of the first
// minute's sample, and every event must be well-formed. Exit status 0 when
// both hold. Built with the benchmarks; meant to run under `nice`, and under
// valgrind for a short stretch.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
// The front end's scale over the 16-bit scale the tone word is made on.
constexpr float kToFrontEnd = 64.0f;

struct Variant {
  bool first;      // starts with the quiet second stage 1 measures the microphones in
  bool playback;   // music on both loudspeakers
  bool request;    // a spoken request follows the wake word
  bool sleep;      // the sleep word is wanted
  double azimuth;  // the talker's direction
};

struct Segment {
  Variant v;
  std::vector<uint8_t> capture;
};

Segment Make(const Variant& v, unsigned seed) {
  ts::SceneDesc desc;
  desc.quiet_s = v.playback ? (v.first ? 1.25 : 0.0) : kSceneSeconds;
  desc.play_s = v.playback ? kSceneSeconds - desc.quiet_s : 0.0;
  ts::Scene scene = ts::MakeScene(desc);
  // The talker: the tone word from the variant's direction, then perhaps a
  // request, over the scene.
  stage2_scene::Track track(seed);
  track.Quiet(v.first ? 2.0 : 1.0).Tones().Quiet(0.15);
  if (v.request) track.Speech(stage2_scene::Command());
  const std::vector<float> talker = stage2_scene::Render(track.samples, v.azimuth, 0.0f, seed);
  const size_t n = std::min(talker.size() / stage2_scene::kMics, static_cast<size_t>(scene.length));
  for (int m = 0; m < ts::kSceneMics; ++m) {
    for (size_t i = 1; i < n; ++i) scene.mic[m][i] += kToFrontEnd * talker[i * stage2_scene::kMics + m];
  }
  return Segment{v, ts::Capture(scene, ts::Packing::kLeft32, kChannels)};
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

}  // namespace

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? std::atol(argv[1]) : 3600;
  ts::ExampleConfigDir config;
  if (!config.ok()) {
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

  // The first scene starts the stream; the others repeat after it.
  const std::vector<Variant> variants = {
      {true, false, true, false, 90.0},   {false, true, false, false, 200.0}, {false, false, true, true, 330.0},
      {false, true, true, false, 30.0},   {false, false, false, false, 150.0}, {false, true, true, true, 270.0},
  };
  // Each scene is made when first needed, so that a short run (under
  // valgrind) makes only what it plays.
  std::vector<Segment> segments(variants.size());
  std::vector<bool> made(variants.size(), false);

  std::map<int, long> counts;
  long malformed = 0, stage3Bytes = 0, blocks = 0, echoBlocks = 0;
  long firstMinuteKb = 0, peakAfterKb = 0;
  const long totalBlocks = seconds * 100;
  std::printf("minute  rss_kb  events(awake_cmd awake_nocmd vad_start vad_data vad_end sleep)\n");
  for (size_t s = 0; blocks < totalBlocks; ++s) {
    // After the first pass, the repeats (never the measuring scene again).
    const size_t k = s < segments.size() ? s : 1 + (s - 1) % (segments.size() - 1);
    if (!made[k]) {
      segments[k] = Make(variants[k], static_cast<unsigned>(11 + k));
      made[k] = true;
    }
    const Segment& seg = segments[k];
    const size_t frames = seg.capture.size() / kFrameBytes;
    for (size_t at = 0; at + kBlockFrames48 <= frames && blocks < totalBlocks; at += kBlockFrames48) {
      const char* out = nullptr;
      int outBytes = 0;
      const int echo = w6ad1_putdata2(one, reinterpret_cast<const char*>(seg.capture.data()) + at * kFrameBytes,
                                      kBlockFrames48 * kFrameBytes, &out, &outBytes);
      echoBlocks += echo;
      w6ad2_putaudiodata2(two, out, outBytes, echo, 1, seg.v.sleep ? 1 : 0, seg.v.request ? 1 : 0);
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
      if (blocks % 6000 == 0) {
        const long kb = ResidentKb();
        if (blocks == 6000) firstMinuteKb = kb;
        else if (kb > peakAfterKb) peakAfterKb = kb;
        std::printf("%6ld %7ld  %ld %ld %ld %ld %ld %ld\n", blocks / 6000, kb, counts[w6ad_awake_cmd],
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
  const long growth = peakAfterKb > firstMinuteKb ? peakAfterKb - firstMinuteKb : 0;
  if (blocks > 6000) std::printf("memory: %ld kB after the first minute, growth %ld kB\n", firstMinuteKb, growth);
  const bool ok = malformed == 0 && growth < 1024;
  std::printf("%s\n", ok ? "soak passed" : "soak FAILED");
  return ok ? 0 : 1;
}
