// libFuzzer target for the stage-2 event path: the tone word's configuration
// directory, one instance per input, fed a sequence of blocks with random
// switches. Each block is a 4-byte head (switches; a 16-bit sample count up
// to 1600; how its audio is made) followed by what that way needs:
//   0: raw floats from the input (NaN, infinities and denormals included;
//      missing bytes come from the scene)
//   1: the next stretch of a scene: the tone word and a spoken command from
//      a talker at 60 degrees, as stage 1 delivers it
//   2: the scene with values from the input written over some of its
//      samples (16-bit position, float value, repeated; count in one byte)
//   3: one float from the input in every sample
// The first block's first sample of each microphone is its check mark, as
// always. Every event must be well-formed.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "include/plover.h"
#include "tests/frontend/stage/stage2/scene.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/stage2_events.h"

namespace {

std::vector<float>* g_scene = nullptr;
constexpr int kMics = stage2_scene::kMics;
constexpr int kMaxSamples = 24000;  // per input, per microphone: 1.5 s

int Switch(uint8_t bits, int shift) {
  // Mostly off or on; now and then a value other than 1, which counts as off.
  const int v = (bits >> shift) & 3;
  return v == 3 ? 2 : v & 1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static stage2_scene::ConfigDir* dir = new stage2_scene::ConfigDir(true, 1, 0);
  if (w6ad2_sysinit(dir->path.c_str()) != 0) std::abort();
  stage2_scene::Track track(5);
  track.Quiet(0.3).Tones().Quiet(0.2).Speech(stage2_scene::Command()).Quiet(0.6);
  g_scene = new std::vector<float>(stage2_scene::Render(track.samples, 60.0, 20.0f, 7));
  std::atexit([] {
    w6ad2_sysexit();
    delete dir;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  void* h = w6ad2_create();
  fuzz_input::Check(h != nullptr);
  fuzz_input::Reader in(data, size);
  const std::vector<float>& scene = *g_scene;
  const size_t sceneFrames = scene.size() / kMics;
  std::vector<float> block;
  size_t cursor = 0;
  int total = 0;
  while (in.left() > 0 && total < kMaxSamples) {
    const uint8_t switches = in.Byte();
    const int samples = std::min<int>(in.Get<uint16_t>() % 1601, kMaxSamples - total);
    const uint8_t how = in.Byte() & 3;
    block.resize(static_cast<size_t>(samples) * kMics);
    for (size_t i = 0; i < block.size(); ++i) block[i] = scene[(cursor * kMics + i) % scene.size()];
    cursor = (cursor + samples) % sceneFrames;
    if (how == 0) {
      const std::string raw = in.Bytes(block.size() * 4);
      if (!raw.empty()) std::memcpy(block.data(), raw.data(), raw.size());
    } else if (how == 2) {
      const int n = in.Byte();
      for (int k = 0; k < n && !block.empty(); ++k) {
        const size_t at = in.Get<uint16_t>() % block.size();
        block[at] = in.Get<float>();
      }
    } else if (how == 3) {
      std::fill(block.begin(), block.end(), in.Get<float>());
    }
    total += samples;
    w6ad2_putaudiodata2(h, reinterpret_cast<const char*>(block.data()), static_cast<int>(block.size() * 4),
                        Switch(switches, 0), Switch(switches, 2), Switch(switches, 4), Switch(switches, 6));
    w6ad_msg_block** msgs = nullptr;
    int count = -1;
    fuzz_input::Check(w6ad2_getmsg2(h, &msgs, &count) == 0);
    fuzz_input::Check(count >= 0 && (count == 0 || msgs != nullptr));
    for (int i = 0; i < count; ++i) fuzz_input::Check(stage2_events::WellFormed(msgs[i]));
    (void)w6ad2_getenergy_Lastframe(h);
    (void)w6ad2_getenergy_Threshold(h);
  }
  w6ad2_free(h);
  return 0;
}
