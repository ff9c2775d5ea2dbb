// Stage 2's handle on libkestrel's wake pipeline (w6_vbv_*, bound by dynamic
// linking): it hands the beam microphones over in list order and remembers
// a wake candidate's records until the pipeline resolves it, so that stage 2
// can re-steer the beam to the talker while the word is being confirmed.
// Only one pipeline may exist in a process at a time (freeing one tears
// down the pipeline's shared store).
#ifndef PLOVER_STAGE_STAGE2_W6MEM_VBV3_H
#define PLOVER_STAGE_STAGE2_W6MEM_VBV3_H

#include <cstdint>
#include <string>
#include <vector>

#include <kestrel.h>

#include "frontend/config/w6_config.h"

class w6mem_vbv3 {
 public:
  // Copies the geometry (3 positions and 1 delay per slot), the list and the
  // paths, and creates the pipeline over the listed microphones. An empty
  // list, or a pipeline that cannot be made, leaves hVbv at 0 (logged).
  w6mem_vbv3(int slots, const float* positions, const float* delays, const w6_mic_info* list,
             const char* modelPath, const char* phoPath);
  ~w6mem_vbv3();
  w6mem_vbv3(const w6mem_vbv3&) = delete;
  w6mem_vbv3& operator=(const w6mem_vbv3&) = delete;

  bool ok() const { return hVbv != 0; }
  // The pipeline copies the records.
  int SetWords(const WordInfo* words, int count);
  // Feeds n samples of the listed slots; `open` marks speech that belongs to
  // an open request, `aec` the echo condition. Returns the W6_VT_* flags (0
  // without a pipeline). The three trailing switches are not used.
  int Process(float* const* slots, int n, bool open, bool aec, int, int, int);
  // Fills each listed slot with the pipeline's newest n samples except the
  // last m (n - m samples each, at most 160000 back). Returns 0.
  int GetLastAudio(float** slots, int n, int m);
  int GetEn_LastFrm();
  int GetEn_Shield();

  int nSlot;
  std::vector<float> positions;  // 3 per slot, the store's whole array
  std::vector<float> delays;     // 1 per slot
  w6_mic_info* pMics = nullptr;  // owned copy
  std::string modelPath;
  std::string phoPath;
  std::vector<const float*> channels;
  std::vector<float*> rows;
  int64_t hVbv = 0;
  bool bHolding = false;
  const WordInfo* pWord = nullptr;        // the pipeline's record; not owned
  const WordDetInfo* pDetInfo = nullptr;  // the pipeline's record; not owned
};

#endif
