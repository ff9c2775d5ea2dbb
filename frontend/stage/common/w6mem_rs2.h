// Capture-rate stage: the listed slots converted from 48000 Hz to 16000 Hz
// by libkestrel's resampler (w6_rs_*, fixed ratio 3 to 1). The converter
// buffers input until a whole batch is present, so the output count of a call
// depends on what came before, not only on its input.
#ifndef PLOVER_STAGE_COMMON_W6MEM_RS2_H
#define PLOVER_STAGE_COMMON_W6MEM_RS2_H

#include <cstdint>
#include <vector>

#include "frontend/config/w6_config.h"
#include "frontend/stage/common/w6_slots.h"

class w6mem_rs2 {
 public:
  // `list` is borrowed (the store's) and must outlive the stage. The capture
  // rate is not used: captures must arrive at 48000 Hz. A null or empty list
  // makes a stage that produces nothing (logged).
  w6mem_rs2(int slots, int captureRate, const w6_mic_info* list);
  ~w6mem_rs2();
  w6mem_rs2(const w6mem_rs2&) = delete;
  w6mem_rs2& operator=(const w6mem_rs2&) = delete;

  // Resamples `samples` samples of the listed slots of `in`. *out receives
  // the stage's slot rows (listed slots hold the converted audio, the others
  // keep what they held) and *count the converted samples per slot; both
  // belong to the stage and stay valid until its next process. Returns 0.
  int process(float* const* in, int samples, float*** out, int* count);
  // Starts the converter over. Returns 0.
  int reset();

  int nSlot;
  const w6_mic_info* pList;
  int64_t hRs = 0;
  std::vector<const float*> scratch;
  w6_slots slots;
};

#endif
