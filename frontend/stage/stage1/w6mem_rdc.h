// Microphone check of stage 1: the first second of quiet playback measures
// every microphone's mean and spread; from then on the mean (the converter's
// DC offset) is removed, and a microphone whose spread is implausible for a
// quiet room is silenced. Playback during the measurement would be measured
// as microphone noise, so any reference activity drops the block and starts
// the measurement over.
#ifndef PLOVER_STAGE_STAGE1_W6MEM_RDC_H
#define PLOVER_STAGE_STAGE1_W6MEM_RDC_H

#include <vector>

#include "frontend/config/w6_config.h"

class w6mem_rdc {
 public:
  // A microphone whose standard deviation over the measurement exceeds this
  // (front-end scale, full scale 2^21) is taken as broken.
  static constexpr double kFailLevel = 200000.0;

  // `mics` and `refs` are borrowed (the store's aec_mics and aec_ref_mics)
  // and must outlive the check; `length` is the measurement in samples.
  w6mem_rdc(const w6_mic_info* mics, const w6_mic_info* refs, int length);

  // Works in place on the microphone slots of `slots` (references and other
  // slots are read, never written). *samples is the block's length on entry
  // and the number of samples passed on on return: 0 while measuring, the
  // rest of the block in which the measurement ends, then all of them.
  // Returns 0.
  int process(float* const* slots, int* samples);
  // Starts the measurement over; the verdicts stay. Returns 0.
  int reset();

  // Verdict of list entry i: 1 good, 0 failed (1 until measured).
  int good(int i) const { return status[i]; }

  const w6_mic_info* pMics;
  const w6_mic_info* pRefs;
  int nMeasured = 0;
  int nLength;
  std::vector<float> means;    // running sum while measuring, then the mean
  std::vector<double> levels;  // running sum of squares, then the standard deviation
  std::vector<int> status;

 private:
  bool PlaybackActive(float* const* slots, int n) const;
  void Conclude();
};

#endif
