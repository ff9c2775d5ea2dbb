// Beam of the listed microphones through the signal-processing kit's
// delay-and-sum beamformer, steered by the angles the localiser reports.
// Stage 2 re-steers it to each wake-word talker; stage 3 uses it as is.
#ifndef PLOVER_STAGE_COMMON_W6MEM_BF_H
#define PLOVER_STAGE_COMMON_W6MEM_BF_H

#include <cstdint>
#include <vector>

#include "frontend/config/w6_config.h"

class w6mem_bf {
 public:
  // `positions` (3 floats per slot) and `delays` (1 per slot) are the
  // store's full arrays; the entries of the listed microphones are copied in
  // list order, as is the list. An empty or null list builds no kit
  // beamformer (logged): the beam is then silence.
  w6mem_bf(int slots, const float* positions, const float* delays, const w6_mic_info* list);
  ~w6mem_bf();
  w6mem_bf(const w6mem_bf&) = delete;
  w6mem_bf& operator=(const w6mem_bf&) = delete;

  // Beams the whole 160-sample frames of `samples` samples of the listed
  // slots; a trailing partial frame is not processed (callers pass whole
  // frames). *beam receives the beam and *count the samples beamed; the beam
  // belongs to the object and stays valid until its next process. Returns 0.
  int process(float* const* slots, int samples, float** beam, int* count);
  // Stores the angles (radians, the localiser's convention); with apply > 0
  // also points the kit at them. Returns 0.
  int steer(float azimuth, float elevation, int apply);
  // A new kit beamformer looking at 0, 0. Returns 0.
  int reset();
  // The steering direction as "%5f %5f": the azimuth in whole degrees of the
  // talker's side (0 ... 359) and the elevation in degrees. Belongs to the
  // object; valid until the next call.
  const char* getinfo_sl();

  int nSlot;
  int nFrame = 160;
  float fAzimuth = 0.0f;
  float fElevation = 0.0f;
  w6_mic_info* pMics = nullptr;  // owned copy
  std::vector<float> positions;  // x, y, z per listed microphone
  std::vector<float> delays;     // per listed microphone
  std::vector<float> scratch;    // one planar frame
  std::vector<float> output;     // beam; size() is the capacity
  int64_t hBf = 0;
  char szInfo[64] = {0};

 private:
  void CreateKit();
};

#endif
