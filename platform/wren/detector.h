// Voice-activity detector: per-frame speech decisions on a speech-band energy
// against the background, combined with the speech probability of SpeexDSP's
// spectral noise estimator; an utterance state machine on top (start after 5
// speech frames of 8, end after a run of non-speech frames) that keeps the
// utterance's samples.
//
// The background has two estimates. A floor that follows the energy's dips
// suits steady noise (fan, hum, hiss): it settles just under the noise and
// lets faint speech through. Fluctuating noise (other talkers, music) sits
// well above its own dips most of the time, so against that floor it reads
// as speech and an utterance never ends. The second estimate is the typical
// level: a low percentile of the last three seconds of frame energies, which
// in babble or music lies near the noise's median. The threshold stands on
// the higher of the two, and the energy compared with it is averaged over
// 30 ms so that single loud noise frames do not count. The estimator's
// speech probability may vouch for quiet frames just above the floor only
// while the background is steady (its typical level close to its dips);
// babble and music are speech-like to the estimator and would otherwise keep
// an utterance open.
#ifndef PLATFORM_WREN_DETECTOR_H
#define PLATFORM_WREN_DETECTOR_H

#include <algorithm>
#include <cstdint>
#include <vector>

struct SpeexPreprocessState_;

namespace wren {

class Detector {
 public:
  static constexpr int kFrame = 160;
  static constexpr int kHistory = 32;     // frames kept for starts that reach back
  static constexpr int kWindow = 8;       // start: kNeeded speech frames of the last kWindow
  static constexpr int kNeeded = 5;
  static constexpr int kPreroll = 10;    // frames kept before the first speech frame
  static constexpr int kDefaultEnd = 45;
  static constexpr int kDefaultLongest = 1000;
  static constexpr int kMaxLongest = 6000;
  static constexpr int kSpan = 300;       // frames behind the typical level
  static constexpr int kSmooth = 3;       // frames averaged for the decision

  explicit Detector(int mode);
  ~Detector();
  Detector(const Detector&) = delete;
  Detector& operator=(const Detector&) = delete;

  // False when memory or the estimator could not be had.
  bool ok() const { return pre_ != nullptr && !voice_.empty(); }

  // Returns false (and changes nothing) for an unknown number or a value out
  // of range.
  bool SetParam(int param, int value);
  // One frame of kFrame samples; returns whether it was judged speech.
  bool Input(const float* x);
  void Restart();
  void ForceStart(int back);

  int start() const { return start_; }
  int stop() const { return stop_; }
  int length() const { return length_; }
  const float* voice() const { return voice_.data(); }
  float last_energy() const { return last_energy_; }
  float threshold() const { return threshold_; }

 private:
  float Energy(const float* x);
  // open: an utterance is under way.
  bool Judge(const float* x, float e, bool open);
  void Begin(int first, int now);
  void Append(const float* x);
  void End(int length);

  // settings
  float margin_;                 // threshold / floor (amplitude ratio)
  float hold_margin_;            // the same, holding an utterance over steady noise
  int end_silence_ = kDefaultEnd;
  int longest_ = kDefaultLongest;
  int end_mode_ = 1;

  // analysis
  SpeexPreprocessState_* pre_ = nullptr;
  int16_t pcm_[kFrame];
  double hp_b_[3], hp_a_[2], hp_z_[2] = {0.0, 0.0};  // 120-Hz high-pass (biquad)
  float floor_ = 0.f;
  bool floor_set_ = false;
  float threshold_ = 0.f;
  float typical_ = 0.f;          // low percentile of the recent levels, input units
  float levels_[kSpan];          // recent frame energies, oldest overwritten
  float sorted_[kSpan];          // scratch for the percentile
  int level_count_ = 0;
  int level_pos_ = 0;
  int open_frames_ = 0;          // frames judged inside utterances
  float recent_[kSmooth] = {0.f, 0.f, 0.f};  // squares of the last energies
  float last_energy_ = 0.f;

  // frames since the last restart
  int frames_ = 0;
  uint32_t decisions_ = 0;       // bit i: frame frames_-1-i was speech
  std::vector<float> history_;   // kHistory frames, frame f at slot f % kHistory

  // utterance
  bool forced_ = false;
  int force_back_ = 0;
  int start_ = -1;
  int stop_ = 0;
  bool ended_ = false;
  int length_ = 0;
  int last_speech_ = -1;
  int silence_run_ = 0;
  std::vector<float> voice_;     // longest_ * kFrame
};

}  // namespace wren

#endif  // PLATFORM_WREN_DETECTOR_H
