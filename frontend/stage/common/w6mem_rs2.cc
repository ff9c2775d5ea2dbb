/*
 * Gathers the listed slots of the input into a scratch pointer array, runs them through the
 * kestrel resampler, and copies each converted channel back to its own slot number in a
 * stage-owned w6_slots table. A converter is created only when the list has entries; process and
 * reset both check hRs first.
 */
#include "frontend/stage/common/w6mem_rs2.h"

#include <cstring>

#include "common/log.h"
#include "include/kestrel.h"

w6mem_rs2::w6mem_rs2(int slots_, int /*captureRate*/, const w6_mic_info* list)
    : nSlot(slots_), pList(list), slots(slots_, 16000) {
  const int num = pList ? pList->num : 0;
  if (num <= 0) {
    w6common::log_line(w6common::kLogInfo, "w6mem_rs2: no channels to resample");
    return;
  }
  scratch.assign(static_cast<size_t>(num), nullptr);
  hRs = w6_rs_create(num, 3, 1, 160);
}

w6mem_rs2::~w6mem_rs2() { w6_rs_free(hRs); }

int w6mem_rs2::process(float* const* in, int samples, float*** out, int* count) {
  *out = slots.Rows();
  *count = 0;
  // With no converter (hRs still 0) or no input, the rows go out with a count of 0 and pList is
  // never read.
  if (hRs == 0 || samples <= 0) return 0;
  const int num = pList->num;
  for (int i = 0; i < num; ++i) scratch[i] = in[pList->ids[i]];
  float** converted = nullptr;
  int c = 0;
  w6_rs_process_float(hRs, scratch.data(), samples, &converted, &c);
  // When the converter releases nothing yet, or the rows cannot hold c samples, nothing is passed
  // on.
  if (c <= 0 || !slots.Reserve(c)) return 0;
  float** rows = slots.Rows();
  for (int i = 0; i < num; ++i) std::memcpy(rows[pList->ids[i]], converted[i], sizeof(float) * static_cast<size_t>(c));
  *out = rows;
  *count = c;
  return 0;
}

int w6mem_rs2::reset() {
  if (hRs != 0) w6_rs_reset(hRs);
  return 0;
}
