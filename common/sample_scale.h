// The two sample scales that cross the libraries' boundaries, named once.
// The front end maps a full-scale 24-bit capture sample to +-2^21 floats (the
// wake engine and the kit's stand-ins work on that scale); ordinary capture
// and the codec see the 16-bit scale. Conversions that narrow saturate:
// keeping the low bits of a loud sample would turn it into full-scale noise
// of the opposite sign.
#ifndef W6_COMMON_SAMPLE_SCALE_H
#define W6_COMMON_SAMPLE_SCALE_H

#include <cstdint>

namespace w6common {

constexpr float kFullScale24 = 2097152.0f;  // 2^21: a full-scale capture sample
constexpr float kFullScale16 = 32768.0f;    // 2^15: the 16-bit scale

// Float on any scale to 16 bits: truncated toward zero, saturated to
// -32768 ... 32767 (NaN gives 0).
inline int16_t saturate_to_int16(float v) {
  if (!(v == v)) return 0;
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return static_cast<int16_t>(v);
}

}  // namespace w6common

#endif
