/*
 * The constructor copies the listed microphones' ids, positions and delays, and CreateKit builds a
 * kit handle over those copies and steers it to 0, 0. process gathers each 160-sample frame of the
 * listed slots into planar scratch and beams it into output. getinfo_sl turns the stored angles
 * into degree text. reset frees the handle and runs CreateKit again, so the stored angles return
 * to 0, 0.
 */
#include "frontend/stage/common/w6mem_bf.h"

#include <cstdio>
#include <cstring>

#include "common/log.h"
#include "ext/w6ssp.h"
#include "frontend/stage/common/w6_slots.h"

namespace {

// The localiser's azimuth points away from the talker; the kit looks at the
// opposite side. Both constants keep the float values the device uses.
constexpr float kHalfTurnSteer = 3.1415925f;
constexpr float kHalfTurnText = 3.1415937f;

}  // namespace

w6mem_bf::w6mem_bf(int slots, const float* pos, const float* del, const w6_mic_info* list)
    : nSlot(slots), output(16000, 0.0f) {
  const int num = list ? list->num : 0;
  // pMics is allocated even when num is 0, so the destructor and process can read pMics->num
  // without a null check.
  pMics = new w6_mic_info{num, num > 0 ? new int32_t[num] : nullptr};
  for (int i = 0; i < num; ++i) {
    const int id = list->ids[i];
    pMics->ids[i] = id;
    positions.insert(positions.end(), pos + 3 * id, pos + 3 * id + 3);
    delays.push_back(del[id]);
  }
  // One frame of every listed microphone: four microphones need 4 * 160 floats.
  scratch.assign(static_cast<size_t>(nFrame) * (num > 0 ? num : 0), 0.0f);
  if (num <= 0) {
    w6common::log_line(w6common::kLogInfo, "w6mem_bf: no microphones to beamform; the beam is silence");
  }
  CreateKit();
}

w6mem_bf::~w6mem_bf() {
  w6ssp_bf_free(hBf);
  delete[] pMics->ids;
  delete pMics;
}

void w6mem_bf::CreateKit() {
  fAzimuth = fElevation = 0.0f;
  // With no microphones hBf stays 0, so steer skips the kit and process writes silence.
  if (pMics->num <= 0) return;
  hBf = w6ssp_bf_create(positions.data(), pMics->num);
  w6ssp_bf_init(hBf, 10, 16000);
  w6ssp_bf_set_mic_delays(hBf, delays.data(), pMics->num);
  steer(0.0f, 0.0f, 1);
}

int w6mem_bf::reset() {
  w6ssp_bf_free(hBf);
  hBf = 0;
  CreateKit();
  return 0;
}

int w6mem_bf::steer(float azimuth, float elevation, int apply) {
  fAzimuth = azimuth;
  fElevation = elevation;
  // The third angle is the azimuth turned half a turn, the side the kit looks at.
  if (apply > 0 && hBf != 0) w6ssp_bf_steer(hBf, azimuth, elevation, azimuth + kHalfTurnSteer, 0);
  return 0;
}

int w6mem_bf::process(float* const* slots, int samples, float** beam, int* count) {
  // Rounded down to whole frames: 500 samples give n = 480, and the last 20 are not beamed.
  const int n = samples > 0 ? samples - samples % nFrame : 0;
  if (n > static_cast<int>(output.size())) {
    const int grown = w6_grow_twice(n);
    if (grown < 0) {
      w6common::log_line(w6common::kLogError, "w6mem_bf: %d samples are beyond the supported size", samples);
      *beam = output.data();
      *count = 0;
      return 0;
    }
    // The old beam is dropped, not copied: every sample of output that is handed back is written
    // below before return.
    std::vector<float>(static_cast<size_t>(grown), 0.0f).swap(output);
  }
  const int num = pMics->num;
  for (int s = 0; s < n; s += nFrame) {
    if (num <= 0) {
      std::memset(output.data() + s, 0, sizeof(float) * nFrame);
      continue;
    }
    for (int i = 0; i < num; ++i)
      std::memcpy(scratch.data() + static_cast<size_t>(nFrame) * i, slots[pMics->ids[i]] + s, sizeof(float) * nFrame);
    w6ssp_bf_process(hBf, scratch.data(), nFrame * num, num, output.data() + s);
  }
  *beam = output.data();
  *count = n;
  return 0;
}

const char* w6mem_bf::getinfo_sl() {
  // Truncation toward zero before wrapping: an azimuth of 0 reads 181, not
  // 180 (-179.9 truncates to -179). Kept so that logged directions compare
  // with the device's.
  int d = static_cast<int>((fAzimuth - kHalfTurnText) * 180.0f / kHalfTurnText + 0.1f);
  while (d < 0) d += 360;
  while (d >= 360) d -= 360;
  const float e = fElevation * 180.0f / kHalfTurnText;
  // d is a whole number printed through %f, so an azimuth of 0 reads "181.000000".
  std::snprintf(szInfo, sizeof(szInfo), "%5f %5f", static_cast<float>(d), e);
  return szInfo;
}
