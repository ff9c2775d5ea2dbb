// Voice-activity detector in a living room: a talker's sentences over steady
// noise (white, pink) and fluctuating noise (babble of six voices, music-like
// notes) at 20, 10, 5 and 0 dB SNR, fed the way the front end feeds it (watch
// for a start, then for an end, then restart). Measured per scene: how much of
// the noise-only time ends up inside utterances, whether an utterance runs to
// the length limit, how many sentences are split or missed, and how much of
// each sentence's tail is cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "ext/wren.h"
#include "tests/platform/signals.h"

namespace {

using namespace testsig;

constexpr int kFrame = 160;
constexpr int kMs = kRate / 1000;
constexpr int kLongest = 1000;  // frames: the 10-s limit

enum class Noise { kWhite, kPink, kBabble, kMusic };

const char* Name(Noise n) {
  switch (n) {
    case Noise::kWhite: return "white";
    case Noise::kPink: return "pink";
    case Noise::kBabble: return "babble";
    case Noise::kMusic: return "music";
  }
  return "?";
}

std::vector<float> MakeNoise(Noise kind, int n, double rms, uint64_t seed) {
  switch (kind) {
    case Noise::kWhite: return WhiteNoise(n, rms, seed);
    case Noise::kPink: return PinkNoise(n, rms, seed);
    case Noise::kBabble: return Babble(n, rms, 6, seed);
    case Noise::kMusic: return MusicLike(n, rms, seed);
  }
  return {};
}

struct Span {
  int from, to;  // samples, to exclusive
};

struct Outcome {
  int sentences = 0;
  int split = 0;
  int missed = 0;
  int stuck = 0;            // utterances that ran to the length limit
  double noise_share = 0;   // of the noise-only time, the share inside utterances
  std::vector<int> tail_cut_ms;
  double MedianTailCut() const {
    if (tail_cut_ms.empty()) return 0.0;
    std::vector<int> t = tail_cut_ms;
    std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
    return t[t.size() / 2];
  }
};

// Utterances [start, stop) in samples, fed as the front end does.
std::vector<Span> Utterances(const std::vector<float>& x, int* stuck) {
  const int vad = VD_NewVad(1);
  const int longest = kLongest;
  VD_SetVadParam(vad, 7, &longest);
  std::vector<Span> found;
  int base = 0;
  bool open = false;
  const int frames = static_cast<int>(x.size()) / kFrame;
  for (int f = 0; f < frames; ++f) {
    VD_InputFloatWave(vad, &x[static_cast<size_t>(f) * kFrame], kFrame, 0, 0);
    if (!open && VD_GetVoiceStartFrame(vad) >= 0) open = true;
    if (open && VD_GetVoiceStopFrame(vad) > 0) {
      const int start = base + VD_GetVoiceStartFrame(vad);
      const int stop = base + VD_GetVoiceStopFrame(vad);
      if (VD_GetVoiceFrameNum(vad) >= kLongest) ++*stuck;
      found.push_back({start * kFrame, stop * kFrame});
      VD_RestartVad(vad);
      base = f + 1;
      open = false;
    }
  }
  if (open && VD_GetVoiceStartFrame(vad) >= 0) {
    found.push_back({(base + VD_GetVoiceStartFrame(vad)) * kFrame, frames * kFrame});
  }
  VD_DelVad(vad);
  return found;
}

// Eight sentences of 1.2..2.6 s, 2.5..3.5 s apart, over 40 s of noise; the
// talker's level (RMS over voiced parts) is snr_db above the noise's RMS.
Outcome Measure(Noise kind, double snr_db, uint64_t seed) {
  const int n = 40 * kRate;
  const double noise_rms = 20000.0;
  std::vector<float> x = MakeNoise(kind, n, noise_rms, seed);
  Rng rng(seed * 7 + 3);
  std::vector<Span> sentences;
  std::vector<uint8_t> voiced(n, 0);
  int at = 2 * kRate;
  for (int s = 0; s < 8; ++s) {
    const int len = static_cast<int>((1.2 + 1.4 * rng.Uniform()) * kRate);
    std::vector<uint8_t> active;
    const std::vector<float> v =
        SpeechLike(len, noise_rms * std::pow(10.0, snr_db / 20.0), seed * 1000 + s, &active);
    Span sp{-1, -1};
    for (int i = 0; i < len && at + i < n; ++i) {
      x[at + i] += v[i];
      if (active[i]) {
        if (sp.from < 0) sp.from = at + i;
        sp.to = at + i + 1;
      }
    }
    for (int i = sp.from; i < sp.to; ++i) voiced[i] = 1;
    sentences.push_back(sp);
    at += len + static_cast<int>((2.5 + 1.0 * rng.Uniform()) * kRate);
    if (at + 3 * kRate > n) break;
  }

  Outcome o;
  const std::vector<Span> utt = Utterances(x, &o.stuck);
  std::vector<uint8_t> inside(n, 0);
  for (const Span& u : utt) {
    for (int i = std::max(u.from, 0); i < std::min(u.to, n); ++i) inside[i] = 1;
  }
  long noise_only = 0, noise_inside = 0;
  for (int i = 0; i < n; ++i) {
    if (!voiced[i]) {
      ++noise_only;
      noise_inside += inside[i];
    }
  }
  o.noise_share = static_cast<double>(noise_inside) / noise_only;
  for (const Span& s : sentences) {
    ++o.sentences;
    int overlapping = 0, last_stop = -1;
    for (const Span& u : utt) {
      if (u.from < s.to && u.to > s.from) {
        ++overlapping;
        last_stop = std::max(last_stop, u.to);
      }
    }
    if (overlapping == 0) {
      ++o.missed;
      continue;
    }
    if (overlapping > 1) ++o.split;
    o.tail_cut_ms.push_back(std::max(0, s.to - last_stop) / kMs);
  }
  return o;
}

Outcome MeasureAll(Noise kind, double snr_db) {
  Outcome all;
  double share = 0.0;
  const int seeds = 3;
  for (int seed = 1; seed <= seeds; ++seed) {
    const Outcome o = Measure(kind, snr_db, seed + 10 * static_cast<int>(kind));
    all.sentences += o.sentences;
    all.split += o.split;
    all.missed += o.missed;
    all.stuck += o.stuck;
    share += o.noise_share / seeds;
    all.tail_cut_ms.insert(all.tail_cut_ms.end(), o.tail_cut_ms.begin(), o.tail_cut_ms.end());
  }
  all.noise_share = share;
  std::printf("  %-6s %2.0f dB: noise inside utterances %4.1f %%, split %d, missed %d of %d, "
              "stuck %d, median tail cut %.0f ms\n",
              Name(kind), snr_db, 100.0 * all.noise_share, all.split, all.missed,
              all.sentences, all.stuck, all.MedianTailCut());
  return all;
}

struct Bound {
  Noise noise;
  double snr_db;
  double max_noise_share;  // of the noise-only time
  int max_split;           // of 24 sentences
  int max_missed;
  double max_tail_cut_ms;  // median
};
void PrintTo(const Bound& b, std::ostream* os) { *os << Name(b.noise) << " " << b.snr_db << " dB"; }

class LivingRoom : public ::testing::TestWithParam<Bound> {};

// Fluctuating noise: utterances end with the sentence (no more of the noise
// inside them than a detector tuned to let little noise in lets through),
// never run to the limit, and every sentence is found. Steady noise: little
// noise inside, and at low SNR at most 2 of 24 sentences split and a median
// tail cut of at most 100 ms.
TEST_P(LivingRoom, UtterancesFollowTheTalker) {
  const Bound& b = GetParam();
  const Outcome o = MeasureAll(b.noise, b.snr_db);
  EXPECT_EQ(o.stuck, 0);
  EXPECT_LE(o.noise_share, b.max_noise_share);
  EXPECT_LE(o.split, b.max_split);
  EXPECT_LE(o.missed, b.max_missed);
  EXPECT_LE(o.MedianTailCut(), b.max_tail_cut_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, LivingRoom,
    ::testing::Values(Bound{Noise::kBabble, 20, 0.09, 24, 0, 1000},
                      Bound{Noise::kBabble, 10, 0.09, 24, 0, 1000},
                      Bound{Noise::kMusic, 20, 0.12, 24, 0, 1000},
                      Bound{Noise::kMusic, 10, 0.12, 24, 0, 1000},
                      Bound{Noise::kWhite, 20, 0.05, 2, 0, 100},
                      Bound{Noise::kPink, 20, 0.05, 2, 0, 100},
                      Bound{Noise::kWhite, 5, 0.05, 2, 0, 100},
                      Bound{Noise::kPink, 5, 0.05, 2, 0, 100},
                      Bound{Noise::kWhite, 0, 0.05, 2, 1, 100},
                      Bound{Noise::kPink, 0, 0.05, 2, 1, 100}),
    [](const ::testing::TestParamInfo<Bound>& info) {
      return std::string(Name(info.param.noise)) + std::to_string(static_cast<int>(info.param.snr_db)) + "dB";
    });

// Steady noise alone, at levels from faint to loud, starts nothing.
TEST(LivingRoomNoise, NoFalseStartOnSteadyNoise) {
  for (Noise kind : {Noise::kWhite, Noise::kPink}) {
    for (double rms : {300.0, 20000.0, 300000.0}) {
      SCOPED_TRACE(::testing::Message() << Name(kind) << " noise RMS " << rms);
      int stuck = 0;
      const std::vector<Span> utt = Utterances(MakeNoise(kind, 30 * kRate, rms, 41), &stuck);
      EXPECT_TRUE(utt.empty());
    }
  }
}

}  // namespace
