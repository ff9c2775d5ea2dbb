// A device's capture built in code: six microphones and two loudspeaker
// references, described at 16 kHz on the front end's float scale (full scale
// 2^21) and delivered as the raw 48 kHz capture stage 1 takes.
//
// What a scene holds, per SceneDesc:
// - `quiet` samples of quiet playback: both references exactly 0, every
//   microphone its sensor noise, its DC offset and, for a broken
//   microphone, a loud hum (three tones, given RMS);
// - then music on both references (chords of bright harmonic notes, a drum
//   hit on every note and a steady hi-hat; different on each, never silent),
//   heard by every microphone through a ~100-ms room (a direct path and a
//   diffuse tail; the microphones hear each loudspeaker a few samples apart
//   and at slightly different gains);
// - optionally a near-end talker (speech-like voice) from a given second of
//   the playback on, heard by every microphone.
// The components are kept apart so that tests can measure each one.
//
// The capture: every channel is interpolated to 48 kHz (zero-phase
// windowed-sinc, so the references stay exactly 0 until shortly before the
// music starts), rounded to 24-bit integers and packed in one of the three
// layouts stage 1 reads.
#ifndef PLOVER_TESTS_STAGE1_CAPTURE_SCENE_H
#define PLOVER_TESTS_STAGE1_CAPTURE_SCENE_H

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

constexpr int kSceneMics = 6;
constexpr int kSceneRefs = 2;
constexpr int kSceneRate = 16000;
// Stage 1's converter lags by half its filter: 61 samples at 48 kHz,
// 20 at 16 kHz (the measurement's first second comes on top).
constexpr int kStageDelay = 20;

struct SceneDesc {
  double quiet_s = 1.25;     // quiet playback first (the check needs 1 s of it)
  double play_s = 0.0;       // then seconds of music
  double music_rms = 38400;  // each reference (600 at the 16-bit scale)
  double talk_from_s = -1;   // playback second at which the talker starts; < 0: no talker
  double talk_rms = 96000;   // the talker's level at the microphones over his voiced parts
  double noise_rms = 320;    // sensor noise of every microphone (5 at the 16-bit scale)
  float dc[kSceneMics] = {};        // DC offset of each microphone
  double hum_rms[kSceneMics] = {};  // a microphone's loud hum (0: none)
};

struct Scene {
  int quiet = 0;   // samples of quiet playback
  int length = 0;  // samples in all
  std::vector<std::vector<float>> ref;   // [kSceneRefs][length]
  std::vector<std::vector<float>> echo;  // [kSceneMics][length]: playback heard
  std::vector<std::vector<float>> near;  // [kSceneMics][length]: the talker heard
  std::vector<std::vector<float>> mic;   // [kSceneMics][length]: all of it, noise, hum and DC
};

Scene MakeScene(const SceneDesc& desc);

// How the capture is packed; channels 0..5 are the microphones, 6 and 7 the
// references, any further channel is silent.
enum class Packing {
  kPacked24,  // 3 bytes per sample ("w6ssp.audio.bytes" = 3)
  kLeft32,    // the 24-bit value in the top of a 32-bit word (4 bytes, any channel count but 10)
  kLow24,     // the 24-bit value sign-extended in a 32-bit word (4 bytes, 10 channels)
};
int PackingBytes(Packing p);

// The 48 kHz capture bytes of the scene, `channels` interleaved channels (at
// least 8).
std::vector<uint8_t> Capture(const Scene& scene, Packing packing, int channels);

// The music of one reference alone (as MakeScene uses it).
std::vector<float> MusicLike(int n, double rms, uint64_t seed);

}  // namespace testing_support

#endif
