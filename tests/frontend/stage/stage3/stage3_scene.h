// Stage 3 driven the way an application drives it: a configuration
// directory written from a few settings, the store built and destroyed
// around each test, and stage-1 output (interleaved floats, the first sample
// of each microphone its check mark) made from planar test signals.
// Test-only.
#ifndef PLOVER_TESTS_STAGE3_STAGE3_SCENE_H
#define PLOVER_TESTS_STAGE3_STAGE3_SCENE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "include/plover.h"
#include "tests/frontend/config/temp_dir.h"
#include "tests/platform/signals.h"

namespace stage3_scene {

constexpr int kFrame = 160;
constexpr int kMics = 6;
constexpr double kRingRadius = 0.05;  // metres
constexpr double kSoundSpeed = 343.3;
// With six channel slots the odd channels are sampled one 96-kHz period late.
constexpr double kOddDelay = 1.0416667e-5;

// Microphone m of the ring sits at 60 m degrees counter-clockwise from x.
inline double MicX(int m) { return kRingRadius * std::cos(2.0 * testsig::kPi * m / kMics); }
inline double MicY(int m) { return kRingRadius * std::sin(2.0 * testsig::kPi * m / kMics); }

struct Settings {
  int bf = 1;
  int agc = 1;
  std::string aec_mics = "0,1,2,3,4,5";
  std::string sl_mics = "0,1,2,3,4,5";
};

// "w6ssp.cfg" of a six-microphone ring with the given switches and lists.
inline std::string ConfigText(const Settings& s) {
  std::string t = "[w6ssp]\nw6ssp.mic.num = 6\n";
  t += "w6ssp.aec.mics = " + s.aec_mics + "\n";
  t += "w6ssp.sl.mics = " + s.sl_mics + "\n";
  for (int m = 0; m < kMics; ++m) {
    char line[128];
    std::snprintf(line, sizeof(line), "w6ssp.mic.pos.%d = %.7f,%.7f,0\n", m, MicX(m), MicY(m));
    t += line;
  }
  t += "w6ssp.android.audio.bf = " + std::to_string(s.bf) + "\n";
  t += "w6ssp.android.audio.agc = " + std::to_string(s.agc) + "\n";
  return t;
}

// The stage-3 store over a directory of its own, destroyed with the object.
class Store {
 public:
  explicit Store(const Settings& s) : Store(ConfigText(s)) {}
  explicit Store(const std::string& configText) {
    dir_.Write("w6ssp.cfg", configText);
    ok_ = w6ad3_sysinit(dir_.path.c_str()) == 0;
  }
  ~Store() { EXPECT_EQ(0, w6ad3_sysexit()); }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  bool ok() const { return ok_; }

 private:
  testing_support::TempDir dir_;
  bool ok_ = false;
};

// An instance freed with the object.
class Instance {
 public:
  Instance() : h_(w6ad3_create()) {}
  ~Instance() { w6ad3_free(h_); }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  void* get() const { return h_; }

 private:
  void* h_;
};

// Planar channels in the order of "w6ssp.aec.mics" (interleaved channel i).
using Planar = std::vector<std::vector<float>>;

// Stage 1's check marks: the first sample of every channel is 1.0 (good) or
// 0.0 (failed).
inline void Mark(Planar& ch, const std::vector<int>& failed = {}) {
  for (size_t i = 0; i < ch.size(); ++i) ch[i][0] = 1.0f;
  for (int f : failed) ch[f][0] = 0.0f;
}

// Samples [from, from + count) of every channel, interleaved as bytes.
inline std::vector<char> Interleave(const Planar& ch, int from, int count) {
  const size_t c = ch.size();
  std::vector<float> v(c * count);
  for (int j = 0; j < count; ++j)
    for (size_t i = 0; i < c; ++i) v[j * c + i] = ch[i][from + j];
  std::vector<char> bytes(v.size() * sizeof(float));
  std::memcpy(bytes.data(), v.data(), bytes.size());
  return bytes;
}

inline std::vector<int16_t> ToSamples(const char* bytes, int count) {
  std::vector<int16_t> s(count / 2);
  if (count > 0) std::memcpy(s.data(), bytes, s.size() * 2);
  return s;
}

// Feeds the channels through w6ad3_putdata2 in blocks of the given sample
// counts (repeated until the channels are used up; the last block may be
// shorter) and returns everything handed out. `perBlock` receives each
// block's byte count when given.
inline std::vector<int16_t> Feed(void* h, const Planar& ch, const std::vector<int>& blocks,
                                std::vector<int>* perBlock = nullptr) {
  std::vector<int16_t> out;
  const int n = static_cast<int>(ch[0].size());
  for (int at = 0, k = 0; at < n; ++k) {
    const int count = std::min(blocks[k % blocks.size()], n - at);
    const std::vector<char> in = Interleave(ch, at, count);
    char* pcm = nullptr;
    int bytes = -1;
    EXPECT_EQ(0, w6ad3_putdata2(h, in.data(), static_cast<int>(in.size()), &pcm, &bytes));
    const std::vector<int16_t> s = ToSamples(pcm, bytes);
    out.insert(out.end(), s.begin(), s.end());
    if (perBlock) perBlock->push_back(bytes);
    at += count;
  }
  return out;
}

inline std::vector<float> ToFloat(const std::vector<int16_t>& s) { return std::vector<float>(s.begin(), s.end()); }

// A tone arriving as a plane wave from `azimuth_deg` (counter-clockwise from
// x, in the array's plane): microphone m samples the pressure at its
// position, late by its sampling delay.
inline Planar PlaneTone(double azimuth_deg, double freq, double amplitude, int n) {
  const double az = azimuth_deg * testsig::kPi / 180.0;
  Planar ch(kMics, std::vector<float>(n));
  for (int m = 0; m < kMics; ++m) {
    const double lead = (MicX(m) * std::cos(az) + MicY(m) * std::sin(az)) / kSoundSpeed + (m % 2 ? kOddDelay : 0.0);
    for (int j = 0; j < n; ++j)
      ch[m][j] = static_cast<float>(amplitude * std::sin(2.0 * testsig::kPi * freq * (j / 16000.0 + lead)));
  }
  return ch;
}

}  // namespace stage3_scene

#endif
