// Exported w6_sl_* functions: thin wrappers over the localiser. Handles are
// the instance pointer sign-extended to 64 bits; the null handle is answered
// at once without touching memory.
#include <cstdint>

#include "engine/core/handle.h"
#include "engine/core/log.h"
#include "engine/core/mat.h"
#include "engine/sl/sl_mem.h"
#include "include/kestrel.h"

using namespace __kestrel4__;

namespace {

// The localiser's hold on the shared tables, from w6_sl_sysinit to
// w6_sl_sysexit.
ZTableMark g_slTables;

// Localisers made by w6_sl_create and not yet freed: they transform through
// the shared tables, so the family's hold stays while any is alive.
int g_slLive = 0;

ZSlMem* Mem(int64_t h) { return z_from_handle<ZSlMem>(h); }

}  // namespace

extern "C" {

KESTREL_API int w6_sl_sysinit(void) {
  z_tables_acquire(g_slTables);
  return 0;
}

KESTREL_API int w6_sl_sysexit(void) {
  if (g_slLive > 0) {
    z_log(kLogError, "w6_sl_sysexit: %d localisers are still alive: the tables are kept", g_slLive);
    return -1;
  }
  z_tables_release(g_slTables);
  return 0;
}

KESTREL_API int64_t w6_sl_create(int mics, const float* positions, const float* delays) {
  ZSlMem* m = new ZSlMem(mics, positions, delays);
  const int64_t h = z_adopt_handle(m, m->Valid());
  if (h != 0) ++g_slLive;
  return h;
}

KESTREL_API int w6_sl_free(int64_t handle) {
  if (handle == 0) return 0;
  delete Mem(handle);
  --g_slLive;
  return 0;
}

KESTREL_API float w6_sl_put_data(int64_t handle, float** channels, int samples) {
  if (handle == 0) return 0.0f;
  if (samples > 0 && !Mem(handle)->HasChannels(channels)) {
    z_log(kLogError, "w6_sl_put_data: no audio array for %d samples: nothing consumed", samples);
    return -1.0f;
  }
  Mem(handle)->PutData(channels, samples);
  return 0.0f;
}

KESTREL_API float w6_sl_get_candidate(int64_t handle, int from, int to, float* out, int /*unused*/) {
  if (handle == 0) return 0.0f;
  if (out == nullptr) {
    z_log(kLogError, "w6_sl_get_candidate: no place for the result");
    return -1.0f;
  }
  if (to < 0 || from <= to) {
    z_log(kLogError, "w6_sl_get_candidate: window from %d to %d samples back is empty or inverted", from, to);
    return -1.0f;
  }
  return Mem(handle)->GetCandidates(from, to, out) == 0 ? 0.0f : -1.0f;
}

KESTREL_API int w6_sl_reset(int64_t handle) {
  if (handle == 0) return 0;
  return Mem(handle)->Reset();
}

}  // extern "C"
