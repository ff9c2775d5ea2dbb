// Echo cancellation of stage 1 through the signal-processing kit. The kit
// works on 256-sample frames at the 16-bit scale, the front end on 10-ms
// steps of 160 samples at its 2^21 scale: this class gathers the stream into
// frames, scales them by 1/64 on the way in and by 64 on the way out, and
// releases the cancelled microphones in whole steps of 160, keeping the rest
// (at most 255 gathered plus 159 cancelled samples) for the next call.
#ifndef PLOVER_STAGE_STAGE1_W6MEM_AEC_H
#define PLOVER_STAGE_STAGE1_W6MEM_AEC_H

#include <cstdint>
#include <vector>

#include "frontend/config/w6_config.h"
#include "frontend/stage/common/w6_slots.h"

class w6mem_aec {
 public:
  // `mics`, `refs` and `cpus` are borrowed (the store's aec_mics,
  // aec_ref_mics and cpus_aec); `cpus` may be null. When the kit refuses the
  // channel counts (logged), frames pass through uncancelled.
  w6mem_aec(int slots, const w6_mic_info* mics, const w6_mic_info* refs, const w6_mic_info* cpus);
  ~w6mem_aec();
  w6mem_aec(const w6mem_aec&) = delete;
  w6mem_aec& operator=(const w6mem_aec&) = delete;

  // Feeds `samples` samples of the microphone and reference slots of `in`.
  // *out receives the output slot rows (the microphones' slots hold the
  // cancelled signal) and *count the samples released, a multiple of 160;
  // both belong to the object and stay valid until its next process.
  // Returns 1 when the kit reported playback (the echo condition) for a frame
  // completed in this call, else 0.
  int process(float* const* in, int samples, float*** out, int* count);
  // Forgets the partial frame and the unreleased output; the kit keeps what
  // it has learnt of the room. Returns 0.
  int reset();

  int nSlot;
  const w6_mic_info* pMics;
  const w6_mic_info* pRefs;
  int nFrame = 256;
  int nStep = 160;
  std::vector<float> refFrame;  // planar, nFrame per reference
  std::vector<float> micFrame;  // planar, nFrame per microphone
  std::vector<float> resFrame;  // planar, nFrame per microphone
  int nFill = 0;                // samples gathered towards the next frame
  w6_slots gather;              // nFrame per slot
  int nOutFill = 0;             // samples in the output slots
  int nOutCap = 16000;
  std::vector<float> outBlock;  // nSlot rows of nOutCap
  std::vector<float*> outRows;
  int64_t hAec = 0;
  int nStatus = 0;

 private:
  void SetOutRows();
  bool GrowOutput(long long need);
  void ProcessFrame();
};

#endif
