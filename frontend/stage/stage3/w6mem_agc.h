// Gain control of the 16-bit capture channel: the signal-processing kit's
// speech-driven gain with its peak limiter, fed one 10-ms frame at a time on
// the 16-bit scale. The front end's float scale (full scale 2^21) enters the
// kit at a quarter of its value, so speech far quieter than full scale
// reaches the kit's working range; what the kit returns stays on the 16-bit
// scale.
#ifndef PLOVER_STAGE_STAGE3_W6MEM_AGC_H
#define PLOVER_STAGE_STAGE3_W6MEM_AGC_H

#include <cstdint>
#include <vector>

class w6mem_agc {
 public:
  // Creates and initialises the kit's gain control for 10-ms frames at
  // 16 kHz. A kit that refuses is logged; the samples then pass at the
  // quarter scale without gain.
  w6mem_agc();
  ~w6mem_agc();
  w6mem_agc(const w6mem_agc&) = delete;
  w6mem_agc& operator=(const w6mem_agc&) = delete;

  // Gain-controls the whole 160-sample frames of `samples` samples (callers
  // pass whole frames; a trailing partial frame is not processed and not
  // counted). Each sample enters the kit as a quarter of its value,
  // truncated toward zero and saturated to 16 bits. *out receives the
  // result on the 16-bit scale and *count its samples; the output belongs to
  // the object and stays valid until its next process. Returns 0.
  int process(const float* samples, int n, float** out, int* count);
  // Forgets the learnt gain. Returns 0.
  int reset();

  int nFrame = 160;
  int64_t hAgc = 0;
  std::vector<float> output;  // size() is the capacity
  int16_t frame[160] = {0};   // one frame in the kit's format
};

#endif
