// Input converter: interleaved capture or stage bytes into planar float
// slots on the front end's scale (a full-scale 24-bit sample is +-2^21).
// Position i of the channel list is interleaved channel i and fills slot
// ids[i]; slots the list does not name are never written.
#ifndef PLOVER_STAGE_COMMON_W6MEM_I_H
#define PLOVER_STAGE_COMMON_W6MEM_I_H

#include <cstdint>

#include "frontend/config/w6_config.h"
#include "frontend/stage/common/w6_slots.h"

enum w6_in_type {
  in_pcm24 = 1,         // 3 bytes, signed little-endian, times 1/4
  in_pcm32 = 2,         // 4 bytes, signed little-endian, times 2^-10
  in_pcm32_low24 = 3,   // 4 bytes holding a 24-bit value, times 1/4
  in_float = 4,         // native 32-bit float, unchanged
};

// Bytes per sample of an input type; 0 for a type outside 1..4.
int w6_in_bytes(int type);

class w6mem_i {
 public:
  // `list` is borrowed (the store's) and must outlive the converter; a null
  // list converts nothing.
  w6mem_i(int slots, int type, const w6_mic_info* list);

  // Converts every whole sample instant of `bytes` (a trailing partial one is
  // ignored). *out receives the slot rows and *count the samples per slot;
  // both belong to the converter and stay valid until its next process. For
  // a type outside 1..4, or a size beyond an int, nothing is converted and
  // the outputs keep their values. Returns 0.
  int process(const uint8_t* bytes, int count, float*** out, int* samples);
  int reset() { return 0; }

  int nSlot;
  int nType;
  const w6_mic_info* pList;
  w6_slots slots;
};

#endif
