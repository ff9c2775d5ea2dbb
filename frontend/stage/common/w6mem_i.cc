/*
 * Converts interleaved input bytes into planar float slots. w6_in_bytes gives the sample width of
 * the type, and process counts the whole sample instants and reserves that many per slot through
 * w6_slots. Each little-endian integer is then scaled so that its full scale lands on the front
 * end's scale, and floats are copied unchanged.
 */
#include "frontend/stage/common/w6mem_i.h"

#include <cstring>

#include "common/sample_scale.h"

namespace {

// A 24-bit sample's full scale 2^23 lands on the front end's 2^21.
constexpr float kPcm24Scale = w6common::kFullScale24 / 8388608.0f;
// A 32-bit sample's full scale 2^31 lands on 2^21.
constexpr float kPcm32Scale = w6common::kFullScale24 / 2147483648.0f;

// Example: bytes 00 00 80 give 0xFF800000, that is -8388608, which times kPcm24Scale is minus full
// scale.
inline int32_t read_le24(const uint8_t* p) {
  // The third byte carries the sign: widen it as signed before shifting.
  return static_cast<int32_t>(p[0]) | (static_cast<int32_t>(p[1]) << 8) |
         static_cast<int32_t>(static_cast<uint32_t>(static_cast<int8_t>(p[2])) << 16);
}

inline int32_t read_le32(const uint8_t* p) {
  uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
               (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return static_cast<int32_t>(u);
}

}  // namespace

int w6_in_bytes(int type) {
  switch (type) {
    case in_pcm24: return 3;
    case in_pcm32:
    case in_pcm32_low24:
    case in_float: return 4;
    default: return 0;
  }
}

w6mem_i::w6mem_i(int slots_, int type, const w6_mic_info* list)
    : nSlot(slots_), nType(type), pList(list), slots(slots_, 16000) {}

int w6mem_i::process(const uint8_t* bytes, int count, float*** out, int* samples) {
  const int width = w6_in_bytes(nType);
  const int num = pList ? pList->num : 0;
  if (width == 0 || num <= 0 || count < 0) return 0;
  // One instant holds every listed channel. Four pcm24 channels give a frame of 12 bytes, and 100
  // bytes give 8 instants with the last 4 bytes ignored.
  const int frame = num * width;
  const int s = count / frame;
  if (!slots.Reserve(s)) return 0;
  float** rows = slots.Rows();
  for (int i = 0; i < num; ++i) {
    float* dst = rows[pList->ids[i]];
    // Channel i's first sample sits i * width bytes in, and each later one is a whole frame
    // further.
    const uint8_t* src = bytes + static_cast<size_t>(i) * width;
    for (int j = 0; j < s; ++j, src += frame) {
      switch (nType) {
        case in_pcm24: dst[j] = static_cast<float>(read_le24(src)) * kPcm24Scale; break;
        case in_pcm32: dst[j] = static_cast<float>(read_le32(src)) * kPcm32Scale; break;
        case in_pcm32_low24: dst[j] = static_cast<float>(read_le32(src)) * kPcm24Scale; break;
        default: std::memcpy(&dst[j], src, sizeof(float)); break;
      }
    }
  }
  *out = rows;
  *samples = s;
  return 0;
}
