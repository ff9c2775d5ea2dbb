// Output converter: planar float slots into interleaved bytes. Position i of
// the channel list becomes interleaved channel i, read from slot ids[i].
#ifndef PLOVER_STAGE_COMMON_W6MEM_O_H
#define PLOVER_STAGE_COMMON_W6MEM_O_H

#include <cstdint>
#include <vector>

#include "frontend/config/w6_config.h"

enum w6_out_type {
  out_pcm32 = 1,  // truncated toward zero, saturated to the 32-bit range
  out_float = 2,  // unchanged
  out_pcm16 = 3,  // the low 16 bits of the out_pcm32 value (any unlisted type too)
  // Truncated toward zero, saturated to -32768 ... 32767: for a channel that
  // people listen to, where a wrapped loud sample is an audible click.
  out_pcm16_sat = 4,
};

class w6mem_o {
 public:
  // `list` is borrowed (the store's) and must outlive the converter; a null
  // list produces no bytes.
  w6mem_o(int slots, int type, const w6_mic_info* list);

  // Interleaves `samples` samples of the listed slots. *out receives the
  // bytes and *count their number; they belong to the converter and stay
  // valid until its next process. A size beyond an int produces no bytes
  // (logged). Returns 0.
  int process(float* const* slots, int samples, uint8_t** out, int* count);
  int reset() { return 0; }

  int nSlot;
  int nType;
  const w6_mic_info* pList;
  std::vector<uint8_t> buffer;
};

// One float as out_pcm32 stores it.
int32_t w6_float_to_pcm32(float v);

#endif
