// Stage-2 scenes for the tests and the benchmark: a talker at a known
// azimuth of a 6-microphone circle, rendered as stage 1 delivers it
// (interleaved floats on the front end's scale, each microphone's first
// sample its check mark), with a configuration directory holding the tone
// word's model and a word entry, and the events a run produced.
#ifndef PLOVER_TESTS_STAGE2_SCENE_H
#define PLOVER_TESTS_STAGE2_SCENE_H

#include <functional>
#include <string>
#include <vector>

namespace stage2_scene {

constexpr int kMics = 6;
constexpr double kRadius = 0.0463;  // metres
constexpr double kSound = 343.3;    // m/s
constexpr int kRate = 16000;

// Positions in metres: microphone m at angle 60 m degrees.
std::vector<float> Positions();

// A directional track `talker` (16 kHz mono) arriving from `azimuthDeg`
// (counter-clockwise from the x axis) at every microphone, with each
// microphone's sampling delay (odd channels 1/96000 s late) and independent
// noise of standard deviation `micNoise`. marks[m] is microphone m's first
// sample (1 good, 0 failed).
std::vector<float> Render(const std::vector<float>& talker, double azimuthDeg, float micNoise, unsigned seed,
                          const std::vector<float>& marks = std::vector<float>(kMics, 1.0f));

// The talker's track, built segment by segment over quiet background.
class Track {
 public:
  explicit Track(unsigned seed = 1);
  Track& Quiet(double seconds);
  // The tone word; another order of the three tones (0 lo, 1 mid, 2 hi)
  // says another word made of them.
  Track& Tones(const std::vector<int>& order = {0, 1, 2});
  Track& Speech(const std::vector<float>& speech, float gain = 1.0f);
  std::vector<float> samples;
  int wordEnd = -1;

 private:
  float Gauss();
  unsigned long long state_;
};

// The spoken command (tests/data/stage2/command.wav), on the 16-bit scale
// the wake fixture's tones use too.
std::vector<float> Command();

struct Switches {
  int aec = 0, awake = 1, sleep = 0, asr = 0;
};

struct Event {
  int block;
  int code;
  std::vector<unsigned char> data;
  std::string Text() const;
};

// A configuration directory with the tone word (right-silence check as
// given; word entry id 0 makes it the wake word, 1 the sleep word), removed
// at destruction. While it exists, PLOVER_DEBUG_DIR names its "debug"
// folder, so instances create their debug directory inside it.
class ConfigDir {
 public:
  explicit ConfigDir(bool rightSilCheck = true, int codec = 1, int wordId = 0);
  ~ConfigDir();
  std::string path;
  std::string debugDir;

 private:
  std::string oldDebugEnv_;
  bool hadDebugEnv_ = false;
};

// Feeds `capture` through an instance in blocks of `block` samples and
// collects the events of every block.
std::vector<Event> RunBlocks(void* handle, const std::vector<float>& capture, int block,
                       const std::function<Switches(int)>& switches);

}  // namespace stage2_scene

#endif
