/*
 * Wraps the wake pipeline. The constructor copies the geometry and the microphone list, collects
 * the listed microphones' positions and delays in list order, and creates the pipeline from them.
 * Process and GetLastAudio map the listed slot ids onto the channels and rows arrays. Process also
 * keeps pWord and pDetInfo while a candidate is held. Every call returns 0 when hVbv is 0.
 */
#include "frontend/stage/stage2/w6mem_vbv3.h"

#include <kestrel_vbv.h>

#include "common/log.h"

// pos must hold 3 * slots floats and del slots floats, since both are read in full.
w6mem_vbv3::w6mem_vbv3(int slots, const float* pos, const float* del, const w6_mic_info* list,
                       const char* model, const char* pho)
    : nSlot(slots),
      positions(pos, pos + 3 * slots),
      delays(del, del + slots),
      modelPath(model ? model : ""),
      phoPath(pho ? pho : ""),
      channels(slots > 0 ? slots : 0, nullptr),
      rows(slots > 0 ? slots : 0, nullptr) {
  const int num = list ? list->num : 0;
  // The copy is made even for an empty list, so the destructor can always delete it.
  pMics = new w6_mic_info{num, num > 0 ? new int32_t[num] : nullptr};
  for (int i = 0; i < num; ++i) pMics->ids[i] = list->ids[i];
  if (num <= 0) {
    w6common::log_line(w6common::kLogInfo, "w6mem_vbv3: no microphones for the wake pipeline; it is not built");
    return;
  }
  std::vector<float> p, d;
  for (int i = 0; i < num; ++i) {
    const int id = pMics->ids[i];
    // Each listed id indexes the slot arrays, so it must be below slots: id 2 takes positions[6]
    // to positions[8].
    p.insert(p.end(), &positions[3 * id], &positions[3 * id] + 3);
    d.push_back(delays[id]);
  }
  hVbv = w6_vbv_create(num, p.data(), d.data(), modelPath.c_str(), phoPath.c_str());
  if (hVbv == 0) w6common::log_line(w6common::kLogInfo, "w6mem_vbv3: the wake pipeline could not be built");
}

w6mem_vbv3::~w6mem_vbv3() {
  w6_vbv_free(hVbv);
  delete[] pMics->ids;
  delete pMics;
}

int w6mem_vbv3::SetWords(const WordInfo* words, int count) {
  if (hVbv == 0) return 0;
  return w6_vbv_setwords(hVbv, words, count);
}

int w6mem_vbv3::Process(float* const* slots, int n, bool open, bool aec, int, int, int) {
  // Records from an earlier call stay readable until a call that starts with no candidate held.
  if (!bHolding) {
    pWord = nullptr;
    pDetInfo = nullptr;
  }
  if (hVbv == 0) return 0;
  // channels has one entry per slot, so the list must not be longer than nSlot.
  for (int i = 0; i < pMics->num; ++i) channels[i] = slots[pMics->ids[i]];
  const int flags = w6_vbv_process(hVbv, channels.data(), n, aec ? W6_VT_FLAG_AEC : 0, open);
  if (flags & W6_VT_PRE) {
    bHolding = true;
    w6_vbv_getdetwordinfo(hVbv, &pWord, &pDetInfo);
  }
  // The records stay readable until the next call starts without a
  // candidate being held.
  if (flags & (W6_VT_CANCEL | W6_VT_CMD | W6_VT_NOCMD)) bHolding = false;
  return flags;
}

int w6mem_vbv3::GetLastAudio(float** slots, int n, int m) {
  if (hVbv == 0) return 0;
  for (int i = 0; i < pMics->num; ++i) rows[i] = slots[pMics->ids[i]];
  return w6_vbv_getlastaudio(hVbv, n, m, rows.data());
}

// The energies are truncated to int.
int w6mem_vbv3::GetEn_LastFrm() { return hVbv == 0 ? 0 : static_cast<int>(w6_vbv_geten_lastfrm(hVbv)); }

int w6mem_vbv3::GetEn_Shield() { return hVbv == 0 ? 0 : static_cast<int>(w6_vbv_geten_shield(hVbv)); }
