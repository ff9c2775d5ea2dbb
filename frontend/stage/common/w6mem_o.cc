/*
 * Converts planar float slots into one interleaved byte block whose sample width follows the
 * output type: 4 bytes for out_pcm32 and out_float, 2 for the rest. The constructor sizes the
 * buffer for 16000 samples per listed channel. process grows the buffer when a call needs more,
 * then writes sample j of list entry i at byte (j * num + i) * width. The caller receives the same
 * reused buffer on every call.
 */
#include "frontend/stage/common/w6mem_o.h"

#include <cstring>

#include "common/log.h"
#include "common/sample_scale.h"
#include "frontend/stage/common/w6_slots.h"

namespace {

// Any type other than out_pcm32 and out_float, an unlisted one included, gets 2 bytes per sample.
int out_bytes(int type) { return (type == out_pcm32 || type == out_float) ? 4 : 2; }

}  // namespace

int32_t w6_float_to_pcm32(float v) {
  // 2^31 is the first float beyond the range; NaN has no nearest bound and
  // reads as silence.
  if (!(v == v)) return 0;
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  // The cast truncates toward zero, so 3.9 gives 3 and -3.9 gives -3.
  return static_cast<int32_t>(v);
}

w6mem_o::w6mem_o(int slots, int type, const w6_mic_info* list) : nSlot(slots), nType(type), pList(list) {
  const int num = pList ? pList->num : 0;
  // Starting room is one second at 16 kHz: 2 channels of out_float take 2 * 16000 * 4 = 128000
  // bytes.
  buffer.assign(static_cast<size_t>(num) * 16000 * out_bytes(type), 0);
}

int w6mem_o::process(float* const* slots, int samples, uint8_t** out, int* count) {
  const int num = pList ? pList->num : 0;
  const int width = out_bytes(nType);
  // The product is taken in long long so that samples times channels times width cannot overflow
  // int before the size check. A negative sample count counts as 0.
  const long long need = static_cast<long long>(samples > 0 ? samples : 0) * num * width;
  if (need > static_cast<long long>(buffer.size())) {
    int grown = w6_grow_twice(need);
    // On failure the buffer is left as it was and the caller gets it with a count of 0.
    if (grown < 0) {
      w6common::log_line(w6common::kLogError, "w6mem_o: %d samples of %d channels are beyond the supported size",
                         samples, num);
      *out = buffer.data();
      *count = 0;
      return 0;
    }
    // The old contents are not kept; the loop below writes the first `need` bytes of the new
    // block.
    std::vector<uint8_t>(static_cast<size_t>(grown), 0).swap(buffer);
  }
  uint8_t* base = buffer.data();
  for (int i = 0; i < num && samples > 0; ++i) {
    const float* src = slots[pList->ids[i]];
    for (int j = 0; j < samples; ++j) {
      // For example, with 3 channels of out_pcm16, sample 2 of list entry 1 lands at (2 * 3 + 1) *
      // 2 = 14.
      const size_t at = (static_cast<size_t>(j) * num + i) * width;
      if (nType == out_float) {
        std::memcpy(base + at, &src[j], 4);
      } else if (nType == out_pcm32) {
        const int32_t v = w6_float_to_pcm32(src[j]);
        std::memcpy(base + at, &v, 4);
      } else if (nType == out_pcm16_sat) {
        const int16_t v = w6common::saturate_to_int16(src[j]);
        std::memcpy(base + at, &v, 2);
      } else {
        // Low 16 bits, no saturation: stage 3 selects out_pcm16_sat instead.
        const int16_t v = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(w6_float_to_pcm32(src[j]))));
        std::memcpy(base + at, &v, 2);
      }
    }
  }
  *out = base;
  *count = static_cast<int>(need);
  return 0;
}
