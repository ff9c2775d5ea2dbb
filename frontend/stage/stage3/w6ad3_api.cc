// The exported stage-3 functions: the process-wide store and the instance
// handles (plain w6mem3 pointers).
#include "common/log.h"
#include "frontend/config/w6_sto.h"
#include "frontend/stage/stage3/w6mem3.h"
#include "include/plover.h"

namespace {

using w6common::kLogInfo;
using w6common::log_line;

// Created once by w6ad3_sysinit and shared by every instance.
w6sto3* g_sto3 = nullptr;
// Instances read the store while they run: it may only go when they are gone.
int g_live3 = 0;

// Handles are the w6mem3 pointers that w6ad3_create returned.
w6mem3* mem(void* handle) { return static_cast<w6mem3*>(handle); }

bool refuse_null(const void* handle, const char* fn) {
  if (handle != nullptr) return false;
  log_line(kLogInfo, "%s: null handle", fn);
  return true;
}

}  // namespace

extern "C" {

PLOVER_API int w6ad3_sysinit(const char* cfg_dir) {
  // A second call keeps the existing store, ignores cfg_dir and returns 0.
  if (g_sto3 != nullptr) return 0;
  if (cfg_dir == nullptr) {
    log_line(kLogInfo, "w6ad3_sysinit: no configuration directory given");
    return -1;
  }
  // The store is made even if unusable; w6ad3_create checks usable().
  g_sto3 = new w6sto3(cfg_dir);
  return 0;
}

PLOVER_API int w6ad3_sysexit(void) {
  // While any instance is counted the store stays; with no store, deleting null makes this return
  // 0.
  if (g_live3 > 0) {
    log_line(kLogInfo, "w6ad3_sysexit: %d instances still use the store; free them first", g_live3);
    return -1;
  }
  delete g_sto3;
  g_sto3 = nullptr;
  return 0;
}

PLOVER_API void* w6ad3_create(void) {
  if (g_sto3 == nullptr) {
    log_line(kLogInfo, "w6ad3_create: no store; call w6ad3_sysinit first");
    return nullptr;
  }
  // An unusable store gives null, and no instance is counted.
  if (!g_sto3->usable()) return nullptr;
  ++g_live3;
  if (g_sto3->bf_on) {
    log_line(kLogInfo, "w6ad3_create: beam over %d microphones, gain control %s", g_sto3->sl_mics->num,
             g_sto3->agc_on ? "on" : "off");
  } else {
    log_line(kLogInfo, "w6ad3_create: microphone %d without beam, gain control %s", g_sto3->mid_mic,
             g_sto3->agc_on ? "on" : "off");
  }
  return new w6mem3(g_sto3);
}

PLOVER_API int w6ad3_free(void* handle) {
  // A null handle changes nothing and is not counted.
  if (handle == nullptr) return 0;
  delete mem(handle);
  --g_live3;
  return 0;
}

PLOVER_API int w6ad3_reset(void* handle) {
  if (refuse_null(handle, "w6ad3_reset")) return -1;
  return mem(handle)->Reset();
}

PLOVER_API int w6ad3_putdata2(void* handle, const char* bytes, int count, char** out, int* out_count) {
  // The outputs are cleared first, so every refusal leaves null and 0.
  if (out != nullptr) *out = nullptr;
  if (out_count != nullptr) *out_count = 0;
  if (refuse_null(handle, "w6ad3_putdata2") || out == nullptr || out_count == nullptr) return -1;
  return mem(handle)->ProcessData(bytes, count, out, out_count);
}

PLOVER_API int w6ad3_putdata(void* handle, const char* bytes, int count) {
  if (refuse_null(handle, "w6ad3_putdata")) return -1;
  return mem(handle)->PutData(bytes, count);
}

PLOVER_API int w6ad3_getdatalen(void* handle) {
  // A null handle reports 0 bytes rather than -1, so a caller that loops on the length reads
  // nothing.
  if (refuse_null(handle, "w6ad3_getdatalen")) return 0;
  return mem(handle)->GetDataLen();
}

PLOVER_API int w6ad3_getdata(void* handle, char* dst, int count) {
  if (refuse_null(handle, "w6ad3_getdata")) return -1;
  // A non-positive count returns 0 before dst is checked.
  if (count <= 0) return 0;
  if (dst == nullptr) {
    log_line(kLogInfo, "w6ad3_getdata: no destination for %d bytes", count);
    return -1;
  }
  return mem(handle)->GetData(dst, count);
}

}  // extern "C"
