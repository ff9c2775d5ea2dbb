// What makes a stage-2 event well-formed, for the fuzz target and the soak:
// a code stage 2 produces, a payload pointer exactly when there is a
// payload, a direction text that is one terminated "%5f %5f" line with the
// azimuth in whole degrees 0 ... 359, and a packet stream that is a whole
// number of length-prefixed records.
#ifndef KESTREL_TESTS_FUZZ_STAGE2_EVENTS_H
#define KESTREL_TESTS_FUZZ_STAGE2_EVENTS_H

#include <cmath>
#include <cstdio>
#include <cstring>

#include "include/plover.h"

namespace stage2_events {

inline bool DirectionText(const w6ad_msg_block& e) {
  if (e.len < 4 || e.len > 64 || e.data[e.len - 1] != 0) return false;
  const char* text = reinterpret_cast<const char*>(e.data);
  if (std::strlen(text) + 1 != static_cast<size_t>(e.len)) return false;
  float azimuth = 0.0f, elevation = 0.0f;
  if (std::sscanf(text, "%f %f", &azimuth, &elevation) != 2) return false;
  return azimuth >= 0.0f && azimuth <= 359.0f && azimuth == std::floor(azimuth) && std::isfinite(elevation);
}

// recordBytes 0: Opus records (a length byte, then that many bytes);
// otherwise records of recordBytes bytes each (uncoded speech).
inline bool PacketStream(const w6ad_msg_block& e, int recordBytes) {
  if (recordBytes > 0) return e.len % recordBytes == 0;
  int at = 0;
  while (at < e.len) at += 1 + e.data[at];
  return at == e.len;
}

inline bool WellFormed(const w6ad_msg_block* e, int recordBytes = 0) {
  if (e == nullptr || e->len < 0 || (e->len == 0) != (e->data == nullptr)) return false;
  switch (e->msg) {
    case w6ad_vad_start:
    case w6ad_awake_pre:
    case w6ad_awake_nocmd:
    case w6ad_awake_cmd:
    case w6ad_sleep:
      return DirectionText(*e);
    case w6ad_vad_data:
      return e->len > 0 && PacketStream(*e, recordBytes);
    case w6ad_debug_audio:
      return PacketStream(*e, recordBytes);
    case w6ad_vad_end:
    case w6ad_vad_cancel:
      return e->len == 0;
    default:
      return false;
  }
}

}  // namespace stage2_events

#endif
