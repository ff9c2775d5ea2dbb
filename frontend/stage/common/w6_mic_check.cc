#include "frontend/stage/common/w6_mic_check.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "common/log.h"

using w6common::kLogInfo;
using w6common::log_line;

bool w6_prune_failed_mics(float* const* slots, const w6_mic_info* marked, w6_mic_info* beam, int least) {
  // Once per instance, on its first block: the list may allocate.
  std::vector<int32_t> failedIds;
  for (int i = 0; i < marked->num; ++i) {
    if (std::fabs(slots[marked->ids[i]][0]) < 0.5f) {
      log_line(kLogInfo, "Detect Err Mic %d", marked->ids[i]);
      failedIds.push_back(marked->ids[i]);
    }
  }
  if (failedIds.empty()) return false;
  w6_mic_info failed{static_cast<int32_t>(failedIds.size()), failedIds.data()};
  // Pruning every beam microphone would leave nothing to beam or to listen
  // with: the list then stays whole.
  w6_mic_info* pruned = w6_copymicinfo(beam);
  bool changed = false;
  if (pruned != nullptr && w6_fixerrmix(pruned, &failed) != 0) {
    if (pruned->num == 0) {
      log_line(kLogInfo, "Every beam microphone is marked failed; the beam keeps all %d", beam->num);
    } else if (pruned->num < least) {
      // The list is the store's: pruned below what the caller needs, no
      // later instance could be built over it either.
      log_line(kLogInfo, "Only %d beam microphones would be left, fewer than %d; the beam keeps all %d", pruned->num,
               least, beam->num);
    } else {
      w6_fixerrmix(beam, &failed);
      changed = true;
    }
  }
  w6_free_micinfo(pruned);
  return changed;
}
