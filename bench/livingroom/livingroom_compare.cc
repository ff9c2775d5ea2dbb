// Living-room comparison: this host's voice-activity detector, noise
// suppressor and echo canceller side by side with WebRTC's audio processing
// (Debian's 0.3) on the same inputs, built in code (tests/platform/signals.h):
// a talker's sentences over white, pink, babble and music-like noise, and
// white or music-like playback through two 200-ms rooms. Prints both sides;
// the bounds live in the outcome tests under tests/platform.
//
// The detectors share one utterance rule (start on 5 speech frames of 8 with
// 100 ms before the first, end after 45 non-speech frames at the last speech
// frame, at most 10 s); for ours it is the detector's own, for WebRTC's it is
// applied here to its per-frame decisions (lowest likelihood setting).
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ext/w6ssp.h"
#include "ext/wren.h"
#include "tests/platform/signals.h"

namespace {

using namespace testsig;

// One frame is 160 samples, the step every detector, suppressor and WebRTC call below takes; the
// utterance rule's frame counts are in these frames, so 10 frames is the 100 ms lead-in and 45 is
// the 450 ms end hang.
constexpr int kFrame = 160;
// Signals are built at this scale; WebRTC calls take floats in [-1, 1), so they divide by it going
// in and multiply by it coming out.
constexpr double kFullScale = 2097152.0;  // the front end's float scale
constexpr double kNoiseRms = 20000.0;     // about -40 dBFS

enum class Noise { kWhite, kPink, kBabble, kMusic };
// Indexes the table by the enum's value, so the names must stay in the enum's order.
const char* Name(Noise n) {
  static const char* k[] = {"white", "pink", "babble", "music"};
  return k[static_cast<int>(n)];
}
// Dispatches to the signal builders with the same rms and seed; babble mixes 6 talkers.
std::vector<float> MakeNoise(Noise kind, int n, double rms, uint64_t seed) {
  switch (kind) {
    case Noise::kWhite: return WhiteNoise(n, rms, seed);
    case Noise::kPink: return PinkNoise(n, rms, seed);
    case Noise::kBabble: return Babble(n, rms, 6, seed);
    case Noise::kMusic: return MusicLike(n, rms, seed);
  }
  // Reached only for a value outside the four enumerators; the empty vector would then make the
  // scene's loops read past its end.
  return {};
}

// mix is speech plus noise sample by sample; sentences holds [first, last+1) sample spans, the
// same spans that are set to 1 in voiced.
struct Scene {
  std::vector<float> mix, speech, noise;
  std::vector<uint8_t> voiced;     // inside a sentence (first to last voiced sample)
  std::vector<std::pair<int, int>> sentences;
};

// Eight sentences over 40 s of noise, as in the detector's outcome test.
Scene MakeScene(Noise kind, double snr_db, uint64_t seed) {
  // 40 s of samples; every vector of the scene is this long, and all later indexing assumes it.
  const int n = 40 * kRate;
  Scene s;
  s.noise = MakeNoise(kind, n, kNoiseRms, seed);
  s.speech.assign(n, 0.f);
  s.voiced.assign(n, 0);
  // The sentence lengths and gaps get their own generator, derived from the seed, so they differ
  // from scene to scene but repeat for the same seed.
  Rng rng(seed * 7 + 3);
  // The first sentence starts at 2 s, so the scene opens with noise only.
  int at = 2 * kRate;
  for (int k = 0; k < 8; ++k) {
    // Sentence length is 1.2 to 2.6 s.
    const int len = static_cast<int>((1.2 + 1.4 * rng.Uniform()) * kRate);
    std::vector<uint8_t> active;
    // The speech level is the noise rms scaled by the SNR, e.g. 10 dB gives 20000 * 3.16 = about
    // 63246; the same seed * 1000 + k at two SNRs gives the same sentence at two levels.
    const std::vector<float> v =
        SpeechLike(len, kNoiseRms * std::pow(10.0, snr_db / 20.0), seed * 1000 + k, &active);
    // from and to span the first to the last active sample, so pauses inside a sentence count as
    // voiced and as part of the sentence.
    int from = -1, to = -1;
    // A sentence running past the end of the scene is cut at n.
    for (int i = 0; i < len && at + i < n; ++i) {
      s.speech[at + i] = v[i];
      if (active[i]) {
        if (from < 0) from = at + i;
        to = at + i + 1;
      }
    }
    for (int i = from; i < to; ++i) s.voiced[i] = 1;
    s.sentences.push_back({from, to});
    // Each sentence is followed by a gap of 2.5 to 3.5 s.
    at += len + static_cast<int>((2.5 + rng.Uniform()) * kRate);
    // Stops once fewer than 3 s would remain, so a scene can hold fewer than eight sentences.
    if (at + 3 * kRate > n) break;
  }
  s.mix.resize(n);
  for (int i = 0; i < n; ++i) s.mix[i] = s.speech[i] + s.noise[i];
  return s;
}

// Level of `ref` in `out` over [from, to), in dB relative to `ref` itself: the
// projection of out on ref at the lag (0..20 ms) where it is largest, so that
// a component's latency does not count as loss. Only samples where mask is
// set (all when null) count.
double KeptDb(const std::vector<float>& ref, const std::vector<float>& out, int from, int to,
              const std::vector<uint8_t>* mask = nullptr) {
  // best starts at a tiny positive value so the logarithm stays finite when every lag gives a zero
  // or negative projection.
  double rr = 0.0, best = 1e-30;
  for (int i = from; i < to; ++i) {
    if (!mask || (*mask)[i]) rr += static_cast<double>(ref[i]) * ref[i];
  }
  // Lags of 0 to 320 samples, the 20 ms window at 16 kHz; each projection stops where out ends, so
  // late lags near the end of out use fewer samples.
  for (int lag = 0; lag <= 320; ++lag) {
    double ry = 0.0;
    for (int i = from; i < to && i + lag < static_cast<int>(out.size()); ++i) {
      if (!mask || (*mask)[i]) ry += static_cast<double>(ref[i]) * out[i + lag];
    }
    best = std::max(best, ry);
  }
  // Example: out equal to ref delayed by 80 samples peaks at lag 80 with best = rr, giving 0 dB;
  // out at half amplitude gives about -6 dB.
  return 10.0 * std::log10(best / rr);
}

// ---- voice activity -------------------------------------------------------

struct VadFigures {
  // Summed once per scene, as a fraction of that scene's noise-only samples; callers divide by the
  // number of scenes.
  double noise_share = 0;  // of the noise-only time, inside utterances
  int split = 0, missed = 0, sentences = 0, stuck = 0;
  std::vector<int> tail_cut_ms;
};

// The shared utterance rule on per-frame decisions; [start, stop) in frames.
std::vector<std::pair<int, int>> Utterances(const std::vector<bool>& speech, int* stuck) {
  std::vector<std::pair<int, int>> out;
  int start = -1, last = -1, run = 0;
  for (int f = 0; f < static_cast<int>(speech.size()); ++f) {
    if (start < 0) {
      int count = 0, oldest = f;
      // The window is the last 8 frames, or fewer at the start of the stream; oldest is the first
      // speech frame in it.
      for (int i = std::max(0, f - 7); i <= f; ++i) {
        if (speech[i]) {
          if (count == 0) oldest = i;
          ++count;
        }
      }
      if (count >= 5) {
        // Starts 10 frames before the oldest speech frame, clipped at 0 and at the previous
        // utterance's end so utterances never overlap; e.g. oldest 50 gives 40, or 45 if the last
        // utterance ended at 45.
        start = std::max(oldest - 10, out.empty() ? 0 : out.back().second);
        last = f;
        run = 0;
        while (run < 8 && !speech[f - run]) ++run;
        // If the window's newest frames are non-speech, last backs up to the latest speech frame;
        // the hang count then runs from the current frame, not from last.
        last = f - run;
      }
      continue;
    }
    if (speech[f]) {
      last = f;
      run = 0;
    } else {
      ++run;
    }
    // After 45 non-speech frames the utterance ends just after the last speech frame; otherwise
    // one that has run 1000 frames is cut at the current frame and counted as stuck.
    if (run >= 45) {
      out.push_back({start, last + 1});
      start = -1;
    } else if (f - start + 1 >= 1000) {
      out.push_back({start, f + 1});
      ++*stuck;
      start = -1;
    }
  }
  // An utterance still open when the decisions end closes at the final frame.
  if (start >= 0) out.push_back({start, static_cast<int>(speech.size())});
  return out;
}

// Utterances are converted from frames to samples (times kFrame) and clipped to the scene before
// being compared with the sample-based sentence spans.
void Score(const Scene& s, const std::vector<std::pair<int, int>>& utt, VadFigures* v) {
  const int n = static_cast<int>(s.mix.size());
  std::vector<uint8_t> inside(n, 0);
  for (const auto& u : utt) {
    for (int i = u.first * kFrame; i < std::min(u.second * kFrame, n); ++i) inside[i] = 1;
  }
  long noise_only = 0, noise_inside = 0;
  for (int i = 0; i < n; ++i) {
    if (!s.voiced[i]) {
      ++noise_only;
      noise_inside += inside[i];
    }
  }
  // Noise-only means outside every sentence span, so gaps inside a sentence never count against
  // the detector.
  v->noise_share += static_cast<double>(noise_inside) / noise_only;
  for (const auto& sen : s.sentences) {
    ++v->sentences;
    int overlapping = 0, last_stop = -1;
    for (const auto& u : utt) {
      // An utterance counts for a sentence if their sample spans overlap at all; two or more
      // overlapping ones mark a split.
      if (u.first * kFrame < sen.second && u.second * kFrame > sen.first) {
        ++overlapping;
        last_stop = std::max(last_stop, u.second * kFrame);
      }
    }
    if (overlapping == 0) {
      ++v->missed;
      continue;
    }
    if (overlapping > 1) ++v->split;
    // Tail cut is how far the sentence outlasts the latest overlapping utterance, zero when the
    // utterance runs past it; e.g. 800 samples short at 16 samples per ms reports 50 ms.
    v->tail_cut_ms.push_back(std::max(0, sen.second - last_stop) / (kRate / 1000));
  }
}

std::vector<std::pair<int, int>> OursVad(const Scene& s, int* stuck) {
  const int vad = VD_NewVad(1);
  const int longest = 1000;
  // The same 1000-frame value is the threshold below for counting an utterance as stuck.
  VD_SetVadParam(vad, 7, &longest);
  std::vector<std::pair<int, int>> out;
  int base = 0;
  // Only whole frames are fed; a shorter tail of the scene is dropped.
  const int frames = static_cast<int>(s.mix.size()) / kFrame;
  for (int f = 0; f < frames; ++f) {
    VD_InputFloatWave(vad, &s.mix[static_cast<size_t>(f) * kFrame], kFrame, 0, 0);
    // An utterance is complete once both its start and stop frames are reported; they count from
    // the last restart, hence the base offset.
    if (VD_GetVoiceStartFrame(vad) >= 0 && VD_GetVoiceStopFrame(vad) > 0) {
      if (VD_GetVoiceFrameNum(vad) >= longest) ++*stuck;
      out.push_back({base + VD_GetVoiceStartFrame(vad), base + VD_GetVoiceStopFrame(vad)});
      VD_RestartVad(vad);
      // After the restart the detector counts frames from the next one, so base moves to f + 1.
      base = f + 1;
    }
  }
  // An utterance still open at the end is closed at the last whole frame.
  if (VD_GetVoiceStartFrame(vad) >= 0) out.push_back({base + VD_GetVoiceStartFrame(vad), frames});
  VD_DelVad(vad);
  return out;
}

std::vector<bool> WebRtcVad(const Scene& s) {
  // A fresh processor per scene, so no state carries from one scene to the next.
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
  apm->voice_detection()->Enable(true);
  apm->voice_detection()->set_likelihood(webrtc::VoiceDetection::kVeryLowLikelihood);
  const webrtc::StreamConfig config(kRate, 1);
  std::vector<float> frame(kFrame);
  std::vector<bool> speech;
  for (size_t at = 0; at + kFrame <= s.mix.size(); at += kFrame) {
    for (int i = 0; i < kFrame; ++i) frame[i] = static_cast<float>(s.mix[at + i] / kFullScale);
    float* ch = frame.data();
    apm->ProcessStream(&ch, config, config, &ch);
    // One decision per 10 ms frame, read right after that frame is processed.
    speech.push_back(apm->voice_detection()->stream_has_voice());
  }
  return speech;
}

// Takes its argument by value, so nth_element reorders a copy; for an even count it returns the
// upper of the two middle values, and 0 for none.
double Median(std::vector<int> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

void CompareVad() {
  std::printf("Voice activity (24 sentences per row; ours | WebRTC lowest likelihood)\n");
  std::printf("  %-7s %5s  %-34s | %s\n", "noise", "SNR", "noise inside, split, stuck, tail cut",
              "noise inside, split, stuck, tail cut");
  const struct {
    Noise kind;
    double snr;
  } rows[] = {{Noise::kBabble, 20}, {Noise::kBabble, 10}, {Noise::kMusic, 20}, {Noise::kMusic, 10},
              {Noise::kWhite, 5},   {Noise::kPink, 5},    {Noise::kWhite, 0},  {Noise::kPink, 0}};
  for (const auto& r : rows) {
    VadFigures ours, theirs;
    for (int seed = 1; seed <= 3; ++seed) {
      // The seed is offset by the noise kind, so the two SNR rows of a kind share noise and
      // sentence timing and differ only in speech level.
      const Scene s = MakeScene(r.kind, r.snr, seed + 10 * static_cast<int>(r.kind));
      Score(s, OursVad(s, &ours.stuck), &ours);
      Score(s, Utterances(WebRtcVad(s), &theirs.stuck), &theirs);
    }
    // noise_share is summed over the three scenes, hence the division by 3; the empty string pads
    // the left half so the columns line up.
    std::printf("  %-7s %3.0f dB  %5.1f %%, %2d, %d, %4.0f ms %10s | %5.1f %%, %2d, %d, %4.0f ms\n",
                Name(r.kind), r.snr, 100.0 * ours.noise_share / 3, ours.split, ours.stuck,
                Median(ours.tail_cut_ms), "", 100.0 * theirs.noise_share / 3, theirs.split,
                theirs.stuck, Median(theirs.tail_cut_ms));
  }
  // False starts on steady noise alone, per minute.
  for (Noise kind : {Noise::kWhite, Noise::kPink}) {
    // A minute of noise with no speech, so every utterance reported is a false start and the count
    // is already per minute.
    const int n = 60 * kRate;
    Scene s;
    s.mix = MakeNoise(kind, n, kNoiseRms, 77);
    // Stuck counts are shared and never printed here.
    int stuck = 0;
    const size_t ours = OursVad(s, &stuck).size();
    const size_t theirs = Utterances(WebRtcVad(s), &stuck).size();
    std::printf("  %-7s alone: false starts per minute %zu | %zu\n", Name(kind), ours, theirs);
  }
}

// ---- noise suppression ----------------------------------------------------

// Output of our suppressor (mode) or WebRTC's (level) for x.
std::vector<float> OursNs(const std::vector<float>& x, int mode) {
  // The suppressor's calls run in this order: create, init at the rate, set the mode, process
  // frame by frame, free.
  const int64_t ns = w6ssp_ns_create();
  w6ssp_ns_init(ns, kRate);
  w6ssp_ns_set_mode(ns, mode);
  std::vector<float> y(x.size(), 0.f);
  // Each call maps one 160-sample frame of x to the same place in y; a tail shorter than a frame
  // stays zero.
  for (size_t at = 0; at + kFrame <= x.size(); at += kFrame) w6ssp_ns_process(ns, &x[at], &y[at]);
  w6ssp_ns_free(ns);
  return y;
}

std::vector<float> WebRtcNs(const std::vector<float>& x, webrtc::NoiseSuppression::Level level) {
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
  // The high-pass filter is switched off, so its filtering does not count toward WebRTC's noise
  // figures.
  apm->high_pass_filter()->Enable(false);
  apm->noise_suppression()->Enable(true);
  apm->noise_suppression()->set_level(level);
  const webrtc::StreamConfig config(kRate, 1);
  std::vector<float> frame(kFrame), y(x.size(), 0.f);
  for (size_t at = 0; at + kFrame <= x.size(); at += kFrame) {
    for (int i = 0; i < kFrame; ++i) frame[i] = static_cast<float>(x[at + i] / kFullScale);
    float* ch = frame.data();
    apm->ProcessStream(&ch, config, config, &ch);
    // Scaled back to the front end's scale so both outputs are measured against s.mix in the same
    // units.
    for (int i = 0; i < kFrame; ++i) y[at + i] = static_cast<float>(frame[i] * kFullScale);
  }
  return y;
}

struct NsFigures {
  double noise_removed_db, speech_removed_db, first_half_second_db;
};

NsFigures MeasureNs(const Scene& s, const std::vector<float>& y) {
  double in = 0, out = 0;
  const int n = static_cast<int>(y.size());
  // Skips the first second, where the suppressors are still adapting; that start-up is measured on
  // its own as first.
  for (int i = kRate; i < n; ++i) {  // after the first second
    if (!s.voiced[i]) {
      in += static_cast<double>(s.mix[i]) * s.mix[i];
      out += static_cast<double>(y[i]) * y[i];
    }
  }
  const double first = Db(Rms(s.mix, 0, kRate / 2) / Rms(y, 0, kRate / 2));
  // Speech loss is the negated projection over voiced samples from 1 s on, so a positive figure is
  // speech removed.
  return {10.0 * std::log10(in / out), -KeptDb(s.speech, y, kRate, n - 400, &s.voiced), first};
}

void CompareNs() {
  std::printf("\nNoise suppression (ours mode 2 | WebRTC moderate; noise removed in noise-only time,"
              " speech lost by projection, first 0.5 s)\n");
  for (uint64_t seed : {5, 6})
  for (const auto& r : {std::pair<Noise, double>{Noise::kBabble, 10}, {Noise::kMusic, 10},
                        {Noise::kWhite, 10}, {Noise::kPink, 10}}) {
    const Scene s = MakeScene(r.first, r.second, seed);
    const NsFigures o = MeasureNs(s, OursNs(s.mix, 2));
    const NsFigures w = MeasureNs(s, WebRtcNs(s.mix, webrtc::NoiseSuppression::kModerate));
    std::printf("  %-7s %2.0f dB, scene %d: noise %5.1f dB, speech %4.1f dB, start %5.1f dB |"
                " noise %5.1f dB, speech %4.1f dB, start %5.1f dB\n",
                Name(r.first), r.second, static_cast<int>(seed), o.noise_removed_db, o.speech_removed_db, o.first_half_second_db,
                w.noise_removed_db, w.speech_removed_db, w.first_half_second_db);
  }
  // The white noise starts at seed 3, and level is measured over seconds 2 to 4, after adaptation.
  std::printf("  mode steps on white noise alone (ours modes 0..3 | WebRTC low..very high):");
  const std::vector<float> white = WhiteNoise(4 * kRate, kNoiseRms, 3);
  for (int mode = 0; mode <= 3; ++mode) {
    const std::vector<float> y = OursNs(white, mode);
    std::printf(" %.1f", Db(Rms(white, 2 * kRate, 4 * kRate) / Rms(y, 2 * kRate, 4 * kRate)));
  }
  std::printf(" |");
  // Loops 0 to 3 cast to WebRTC's level enum, its low to very high settings in order.
  for (int level = 0; level <= 3; ++level) {
    const std::vector<float> y = WebRtcNs(white, static_cast<webrtc::NoiseSuppression::Level>(level));
    std::printf(" %.1f", Db(Rms(white, 2 * kRate, 4 * kRate) / Rms(y, 2 * kRate, 4 * kRate)));
  }
  std::printf(" dB\n");
}

// ---- echo cancellation ----------------------------------------------------

constexpr int kMics = 2;
// The canceller takes a 16-bit scale rather than the front end's, so WebRTC's input is scaled by
// this instead of kFullScale.
constexpr double kPcm = 32768.0;  // the canceller's float scale is 16 bits

struct AecScene {
  std::vector<float> ref;
  std::vector<std::vector<float>> mic, near;
};

AecScene MakeAecScene(bool music, bool double_talk, uint64_t seed) {
  const int n = 6 * kRate;
  AecScene a;
  // Playback at rms 3000, either white or music-like.
  a.ref = music ? MusicLike(n, 3000.0, seed) : WhiteNoise(n, 3000.0, seed);
  for (int m = 0; m < kMics; ++m) {
    // Each microphone gets its own 200 ms room, varied by the second argument and the seed; the
    // convolution tail past n is dropped.
    std::vector<float> echo = Convolve(a.ref, RoomResponse(kRate / 5, 40 + 7 * m, seed + 9 + m));
    echo.resize(n);
    std::vector<float> near(n, 0.f);
    if (double_talk) {
      // In double talk a talker covers seconds 3 to 5 at the echo's rms over that span, so
      // near-end and echo are at equal level.
      const std::vector<float> v = SpeechLike(2 * kRate, Rms(echo, 3 * kRate, 5 * kRate), 55);
      for (int i = 0; i < 2 * kRate; ++i) near[3 * kRate + i] = v[i];
    }
    // A faint hiss with a distinct seed per microphone is added to echo and talker.
    const std::vector<float> hiss = WhiteNoise(n, 3.0, 200 + m);
    for (int i = 0; i < n; ++i) echo[i] += near[i] + hiss[i];
    a.mic.push_back(echo);
    a.near.push_back(near);
  }
  return a;
}

std::vector<std::vector<float>> OursAec(const AecScene& a) {
  const int64_t aec = w6ssp_aec_create(0);
  // Initialised for the rate and kMics microphones.
  w6ssp_aec_init(aec, kRate, kMics, 1);
  constexpr int kBlock = 256;
  const int n = static_cast<int>(a.ref.size());
  std::vector<std::vector<float>> out(kMics, std::vector<float>(n, 0.f));
  std::vector<float> in(kBlock * kMics), res(kBlock * kMics);
  // The far-end block is buffered before the microphone block is processed; microphones are packed
  // one after another, and a tail shorter than 256 samples stays zero.
  for (int at = 0; at + kBlock <= n; at += kBlock) {
    w6ssp_aec_buffer_farend(aec, &a.ref[at], kBlock);
    for (int m = 0; m < kMics; ++m) std::copy(&a.mic[m][at], &a.mic[m][at] + kBlock, &in[m * kBlock]);
    w6ssp_aec_process(aec, in.data(), kBlock * kMics, res.data(), 0);
    for (int m = 0; m < kMics; ++m) std::copy(&res[m * kBlock], &res[m * kBlock] + kBlock, &out[m][at]);
  }
  w6ssp_aec_free(aec);
  return out;
}

std::vector<std::vector<float>> WebRtcAec(const AecScene& a) {
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
  apm->echo_cancellation()->enable_drift_compensation(false);
  apm->echo_cancellation()->Enable(true);
  const webrtc::StreamConfig rev(kRate, 1), cap(kRate, kMics);
  const int n = static_cast<int>(a.ref.size());
  std::vector<std::vector<float>> out(kMics, std::vector<float>(n, 0.f));
  std::vector<float> r(kFrame);
  std::vector<std::vector<float>> c(kMics, std::vector<float>(kFrame));
  for (int at = 0; at + kFrame <= n; at += kFrame) {
    for (int i = 0; i < kFrame; ++i) r[i] = static_cast<float>(a.ref[at + i] / kPcm);
    float* rp = r.data();
    // Each 10 ms playback frame goes through the reverse stream before the capture frame of the
    // same time.
    apm->ProcessReverseStream(&rp, rev, rev, &rp);
    float* cp[kMics];
    for (int m = 0; m < kMics; ++m) {
      for (int i = 0; i < kFrame; ++i) c[m][i] = static_cast<float>(a.mic[m][at + i] / kPcm);
      cp[m] = c[m].data();
    }
    // A zero delay is reported before every capture frame.
    apm->set_stream_delay_ms(0);
    apm->ProcessStream(cp, cap, cap, cp);
    for (int m = 0; m < kMics; ++m) {
      for (int i = 0; i < kFrame; ++i) out[m][at + i] = static_cast<float>(c[m][i] * kPcm);
    }
  }
  return out;
}

// ERLE over seconds 3-5 (mean over microphones) and, with a near-end talker,
// the talker's level in the output (projection) relative to the input.
std::pair<double, double> MeasureAec(const AecScene& a, const std::vector<std::vector<float>>& out,
                                     bool double_talk) {
  // Only one of the two figures is filled: erle without a talker, kept with one.
  double erle = 0.0, kept = 0.0;
  for (int m = 0; m < kMics; ++m) {
    if (!double_talk) {
      // ERLE is the drop in rms from microphone to output over seconds 3 to 5, in dB, averaged
      // over microphones.
      erle += Db(Rms(a.mic[m], 3 * kRate, 5 * kRate) / Rms(out[m], 3 * kRate, 5 * kRate)) / kMics;
    } else {
      // With a talker, KeptDb gives the talker's level in the output relative to the talker alone.
      kept += KeptDb(a.near[m], out[m], 3 * kRate, 5 * kRate) / kMics;
    }
  }
  return {erle, kept};
}

void CompareAec() {
  std::printf("\nEcho cancellation (2 microphones, 200-ms rooms; ours | WebRTC)\n");
  for (uint64_t seed : {91, 61}) {
  for (bool music : {false, true}) {
    // Both scenes use the same seed, so the echo paths match and the double-talk scene differs
    // only by the talker.
    const AecScene a = MakeAecScene(music, false, seed);
    const AecScene d = MakeAecScene(music, true, seed);
    // Each run builds a fresh canceller, so no adaptation carries from one scene to another.
    const double ours = MeasureAec(a, OursAec(a), false).first;
    const double theirs = MeasureAec(a, WebRtcAec(a), false).first;
    const double ours_dt = MeasureAec(d, OursAec(d), true).second;
    const double theirs_dt = MeasureAec(d, WebRtcAec(d), true).second;
    std::printf("  %-5s playback, scene %2d: ERLE s 3-5 %5.1f dB, talker in double talk %5.1f dB |"
                " %5.1f dB, %5.1f dB\n",
                music ? "music" : "white", static_cast<int>(seed), ours, ours_dt, theirs, theirs_dt);
  }
  }
}

}  // namespace

// Arguments pick sections (vad, ns, aec); none runs all three.
int main(int argc, char** argv) {
  // With no arguments every section runs; otherwise only named ones do, and unknown names are
  // ignored.
  auto wanted = [&](const char* name) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i) {
      if (std::string(argv[i]) == name) return true;
    }
    return false;
  };
  // Sections always run in this order, whatever the order of the arguments.
  if (wanted("vad")) CompareVad();
  if (wanted("ns")) CompareNs();
  if (wanted("aec")) CompareAec();
  return 0;
}
