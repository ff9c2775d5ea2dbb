// The exported stage-2 functions: the process-wide store and the instance
// handles (plain w6mem2 pointers).
#include "common/log.h"
#include "frontend/config/w6_sto.h"
#include "frontend/stage/stage2/w6mem2.h"
#include "include/plover.h"

namespace {

// The first w6ad2_sysinit creates this store and w6ad2_sysexit deletes it; sysexit refuses while
// g_live is set.
w6sto2* g_sto2 = nullptr;
// The wake pipeline is one per process, so stage 2 is too.
w6mem2* g_live = nullptr;

w6mem2* mem(void* handle) { return static_cast<w6mem2*>(handle); }

}  // namespace

extern "C" {

PLOVER_API int w6ad2_sysinit(const char* cfg_dir) {
  // A later initialisation returns 0 and keeps the first store, whatever directory it names.
  if (g_sto2 != nullptr) return 0;
  if (cfg_dir == nullptr) {
    w6common::log_line(w6common::kLogInfo, "w6ad2_sysinit: no configuration directory given");
    return -1;
  }
  g_sto2 = new w6sto2(cfg_dir);
  return 0;
}

PLOVER_API int w6ad2_sysexit(void) {
  if (g_live != nullptr) {
    w6common::log_line(w6common::kLogInfo, "w6ad2_sysexit: an instance still uses the store; free it first");
    return -1;
  }
  delete g_sto2;
  g_sto2 = nullptr;
  return 0;
}

PLOVER_API void* w6ad2_create(void) {
  if (g_sto2 == nullptr) {
    w6common::log_line(w6common::kLogInfo, "w6ad2_create: no store; call w6ad2_sysinit first");
    return nullptr;
  }
  // Only one instance may exist at a time: a second create returns null until the first is freed.
  if (g_live != nullptr) {
    w6common::log_line(w6common::kLogInfo, "w6ad2_create: an instance exists; free it before creating another");
    return nullptr;
  }
  if (!g_sto2->usable()) return nullptr;
  w6mem2* m = new w6mem2(g_sto2);
  // A pipeline that fails ok() is deleted and g_live stays null, so a later create may try again.
  if (!m->ok()) {
    w6common::log_line(w6common::kLogInfo, "w6ad2_create: the wake pipeline could not be built");
    delete m;
    return nullptr;
  }
  g_live = m;
  return m;
}

PLOVER_API int w6ad2_free(void* handle) {
  if (handle == nullptr) return 0;
  // g_live is cleared before the delete, so sysexit and create can go ahead once this instance is
  // gone.
  if (mem(handle) == g_live) g_live = nullptr;
  delete mem(handle);
  return 0;
}

// Unlike stage 1, reset, putaudiodata2, getmsg2 and steer answer the null handle with -1; free
// still returns 0.
PLOVER_API int w6ad2_reset(void* handle) { return handle == nullptr ? -1 : mem(handle)->Reset(); }

PLOVER_API int w6ad2_putaudiodata2(void* handle, const char* bytes, int count, int aec, int awake, int sleep,
                                   int asr) {
  if (handle == nullptr) return -1;
  // hotword is always 0 here, so this entry point never produces w6ad_hotword events.
  return mem(handle)->ProcessData(bytes, count, aec, awake, sleep, asr, 0);
}

PLOVER_API int w6ad2_getmsg2(void* handle, w6ad_msg_block*** msgs, int* count) {
  if (handle == nullptr || msgs == nullptr || count == nullptr) {
    // Any output pointer the caller did supply is cleared, so a stale list is never read.
    if (msgs != nullptr) *msgs = nullptr;
    if (count != nullptr) *count = 0;
    return -1;
  }
  return mem(handle)->GetMsgLst(msgs, count);
}

PLOVER_API float w6ad2_getenergy_Lastframe(void* handle) {
  // A null handle reads as energy 0.
  return handle == nullptr ? 0.0f : static_cast<float>(mem(handle)->GetEnergyLastFrame());
}

PLOVER_API float w6ad2_getenergy_Threshold(void* handle) {
  return handle == nullptr ? 0.0f : static_cast<float>(mem(handle)->GetEnergyThreshold());
}

PLOVER_API int w6ad2_steer(void* handle, float azimuth, float elevation) {
  return handle == nullptr ? -1 : mem(handle)->Steer(azimuth, elevation);
}

}  // extern "C"
