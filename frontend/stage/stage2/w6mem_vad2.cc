/*
 * Collects incoming samples, feeds them in 160-sample frames to libwren's detector, and copies the
 * detector's newly reported voice frames into output. On an end of speech it restarts the detector
 * and moves the frames not yet fed to the front of input. Across calls the state is nInput (frames
 * carried over), bInSpeech, and nCopied, the number of the detector's voice frames already copied.
 */
#include "frontend/stage/stage2/w6mem_vad2.h"

#include <cstring>

#include "common/log.h"
#include "ext/wren.h"
#include "frontend/stage/common/w6_slots.h"

namespace {

// The detector takes the value by address.
void set_param(int vad, int param, int value) { VD_SetVadParam(vad, param, &value); }

// Grows `buf` to twice `need` keeping its first `keep` values. False (logged)
// when that size does not fit an int.
bool grow_keep(std::vector<float>& buf, long long need, int keep) {
  if (need <= static_cast<long long>(buf.size())) return true;
  const int grown = w6_grow_twice(need);
  if (grown < 0) {
    w6common::log_line(w6common::kLogError, "w6mem_vad2: %lld samples are beyond the supported size", need);
    return false;
  }
  std::vector<float> bigger(static_cast<size_t>(grown), 0.0f);
  if (keep > 0) std::memcpy(bigger.data(), buf.data(), sizeof(float) * static_cast<size_t>(keep));
  buf.swap(bigger);
  return true;
}

}  // namespace

w6mem_vad2::w6mem_vad2() : input(80000, 0.0f), output(80000, 0.0f), scratch(48000, 0.0f) {
  hVad = VD_NewVad(1);
  set_param(hVad, 7, 1000);
  // These are the same end settings that setvadendparam restores for v <= 0.
  set_param(hVad, 3, nDefaultEnd);
  set_param(hVad, 10, nDefaultEndMode);
}

w6mem_vad2::~w6mem_vad2() { VD_DelVad(hVad); }

int w6mem_vad2::reset() {
  // nInput is left alone, so frames kept after an earlier end are still fed on the next call.
  VD_RestartVad(hVad);
  bInSpeech = false;
  nCopied = 0;
  return 0;
}

int w6mem_vad2::forcestart(int value) {
  VD_SetStart(hVad, value != 0 ? 1 : 0);
  return 0;
}

int w6mem_vad2::setvadendparam(int v) {
  if (v > 0) {
    // The appended 0 turns 10-ms frames into milliseconds.
    w6common::log_line(w6common::kLogInfo, "---------------------set vad end %d0 ms", v);
    set_param(hVad, 3, v);
    set_param(hVad, 10, 0);
  } else {
    set_param(hVad, 3, nDefaultEnd);
    set_param(hVad, 10, nDefaultEndMode);
  }
  return 0;
}

bool w6mem_vad2::Collect() {
  // Only the frames the detector gained since the last copy are taken: with nCopied 3 and k 5, 320
  // samples are copied from offset 480.
  const int k = VD_GetVoiceFrameNum(hVad);
  if (k <= nCopied) return true;
  const int add = nFrame * (k - nCopied);
  // On failure nCopied is unchanged, so the next Collect copies these frames again.
  if (!grow_keep(output, static_cast<long long>(nOutput) + add, nOutput)) return false;
  std::memcpy(output.data() + nOutput, VD_GetFloatVoice(hVad) + static_cast<size_t>(nFrame) * nCopied,
              sizeof(float) * static_cast<size_t>(add));
  nOutput += add;
  nCopied = k;
  return true;
}

int w6mem_vad2::process(const float* samples, int n, int b, int c, bool force, float** speech, int* count) {
  // output holds only the speech of this call.
  nOutput = 0;
  *speech = output.data();
  *count = 0;
  if (n > 0) {
    // If input cannot grow, the new samples are dropped and 0 is returned.
    if (!grow_keep(input, static_cast<long long>(nInput) + n, nInput)) return 0;
    std::memcpy(input.data() + nInput, samples, sizeof(float) * static_cast<size_t>(n));
    nInput += n;
  }
  const int frames = nInput / nFrame;
  // Example: 100 kept samples plus n = 400 give 3 frames, and the last 20 samples are dropped.
  nInput = 0;
  bool started = false;
  int stop = -1;
  for (int f = 0; f < frames; ++f) {
    const float* frame = input.data() + static_cast<size_t>(nFrame) * f;
    if (bInSpeech) {
      VD_InputFloatWave(hVad, frame, nFrame, b, c);
      Collect();
      if (VD_GetVoiceStopFrame(hVad) > 0) {
        stop = f;
        break;
      }
    } else {
      // Before the detector reports a start, each frame is forced to start, with an end of 2000
      // frames (logged as 20000 ms).
      if (force) {
        forcestart(c);
        setvadendparam(2000);
      }
      VD_InputFloatWave(hVad, frame, nFrame, b, c);
      if (VD_GetVoiceStartFrame(hVad) >= 0) {
        // The utterance's voice frames are copied from the detector's first one.
        nCopied = 0;
        bInSpeech = true;
        Collect();
        started = true;
      }
    }
  }
  *speech = output.data();
  *count = nOutput;
  int result = started ? kVadStarted : 0;
  if (stop < 0) return result;

  VD_RestartVad(hVad);
  bInSpeech = false;
  // The frames after the end stay for the next call.
  const int keep = nFrame * (frames - 1 - stop);
  if (keep > 0) {
    if (!grow_keep(scratch, keep, 0)) return result + kVadEnded;
    // The copy goes through scratch because the source and the front of input can overlap, which
    // memcpy does not allow.
    std::memcpy(scratch.data(), input.data() + static_cast<size_t>(nFrame) * (stop + 1), sizeof(float) * keep);
    std::memcpy(input.data(), scratch.data(), sizeof(float) * keep);
  }
  nInput = keep;
  return result + kVadEnded;
}
