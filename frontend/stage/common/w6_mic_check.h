// The microphone check that stages 2 and 3 make on their first block: stage 1
// marks each microphone's first output sample 1.0 (good) or 0.0 (failed).
// Failed microphones leave the store's beam list, shared by later instances.
#ifndef PLOVER_STAGE_COMMON_W6_MIC_CHECK_H
#define PLOVER_STAGE_COMMON_W6_MIC_CHECK_H

#include "frontend/config/w6_config.h"

// Logs "Detect Err Mic %d" for every entry of `marked` whose slot's first
// sample is below 0.5 in magnitude and removes those microphones from `beam`
// in place. A beam list that would lose every microphone keeps them all (a
// faulty mark is likelier than every microphone dead; logged), and so does
// one that would keep fewer than `least` (what the caller builds over the
// list needs that many; logged). Returns true when `beam` changed, so the
// caller rebuilds what it built over it.
bool w6_prune_failed_mics(float* const* slots, const w6_mic_info* marked, w6_mic_info* beam, int least);

#endif
