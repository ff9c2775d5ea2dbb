#include "frontend/stage/stage3/w6mem_agc.h"

#include "common/log.h"
#include "common/sample_scale.h"
#include "ext/w6ssp.h"
#include "frontend/stage/common/w6_slots.h"

namespace {

// A full-scale capture (2^21) arrives at 2^19: 12 dB above the kit's full
// scale, so only speech within 24 dB of full scale saturates on the way in.
constexpr float kToKit = 0.25f;

}  // namespace

w6mem_agc::w6mem_agc() : output(16000, 0.0f) {
  hAgc = w6ssp_agc_create();
  if (hAgc == 0 || w6ssp_agc_init(hAgc, 10, 16000) != 0) {
    w6common::log_line(w6common::kLogError, "w6mem_agc: the kit's gain control could not be set up; no gain is applied");
  }
}

w6mem_agc::~w6mem_agc() { w6ssp_agc_free(hAgc); }

int w6mem_agc::reset() {
  w6ssp_agc_reset(hAgc);
  return 0;
}

int w6mem_agc::process(const float* samples, int n, float** out, int* count) {
  const int whole = n > 0 ? n - n % nFrame : 0;
  if (whole > static_cast<int>(output.size())) {
    const int grown = w6_grow_twice(whole);
    if (grown < 0) {
      w6common::log_line(w6common::kLogError, "w6mem_agc: %d samples are beyond the supported size", n);
      *out = output.data();
      *count = 0;
      return 0;
    }
    std::vector<float>(static_cast<size_t>(grown), 0.0f).swap(output);
  }
  for (int s = 0; s < whole; s += nFrame) {
    // Saturating, not keeping the low 16 bits: a wrapped loud sample would
    // enter the gain control as full-scale noise of the opposite sign.
    for (int j = 0; j < nFrame; ++j) frame[j] = w6common::saturate_to_int16(samples[s + j] * kToKit);
    w6ssp_agc_process(hAgc, frame);
    for (int j = 0; j < nFrame; ++j) output[s + j] = static_cast<float>(frame[j]);
  }
  *out = output.data();
  *count = whole;
  return 0;
}
