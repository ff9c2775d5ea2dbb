// The exported stage-1 functions: the process-wide store and the instance
// handles (plain w6mem1 pointers). Every function accepts the null handle and
// answers it at once.
#include "common/log.h"
#include "frontend/config/w6_sto.h"
#include "frontend/stage/stage1/w6mem1.h"
#include "include/plover.h"

namespace {

using w6common::kLogError;
using w6common::log_line;

// The first w6ad1_sysinit creates the store and w6ad1_sysexit deletes it.
w6sto1* g_sto1 = nullptr;
// Instances read the store while they run: it must outlive every one of them.
int g_live1 = 0;

w6mem1* mem(void* handle) { return static_cast<w6mem1*>(handle); }

}  // namespace

extern "C" {

PLOVER_API int w6ad1_sysinit(const char* cfg_dir) {
  // A repeated initialisation returns 0 without reading cfg_dir, even when it names another
  // directory; the first store stays.
  if (g_sto1 != nullptr) return 0;
  if (cfg_dir == nullptr) {
    log_line(kLogError, "w6ad1_sysinit: no configuration directory given");
    return -1;
  }
  g_sto1 = new w6sto1(cfg_dir);
  return 0;
}

PLOVER_API int w6ad1_sysexit(void) {
  // Refusing while instances live keeps them from reading a deleted store.
  if (g_live1 > 0) {
    log_line(kLogError, "w6ad1_sysexit: %d instance(s) still use the store; free them first", g_live1);
    return -1;
  }
  delete g_sto1;
  g_sto1 = nullptr;
  return 0;
}

PLOVER_API void* w6ad1_create(void) {
  if (g_sto1 == nullptr) {
    log_line(kLogError, "w6ad1_create: no store; call w6ad1_sysinit first");
    return nullptr;
  }
  // An unusable store yields no instance and leaves the live count unchanged.
  if (!g_sto1->usable()) return nullptr;
  ++g_live1;
  return new w6mem1(g_sto1);
}

PLOVER_API int w6ad1_free(void* handle) {
  if (handle == nullptr) return 0;
  // Each free of a non-null handle lowers the count that w6ad1_sysexit checks.
  delete mem(handle);
  --g_live1;
  return 0;
}

// The null handle resets nothing and reports 0.
PLOVER_API int w6ad1_reset(void* handle) { return handle != nullptr ? mem(handle)->Reset() : 0; }

PLOVER_API int w6ad1_putdata2(void* handle, const char* bytes, int count, const char** out, int* out_count) {
  uint8_t* data = nullptr;
  int n = 0;
  // With a null handle the caller still gets a null pointer and a count of 0, wherever it passed
  // places for them.
  const int status =
      handle != nullptr ? mem(handle)->ProcessData(reinterpret_cast<const uint8_t*>(bytes), count, &data, &n) : 0;
  if (out != nullptr) *out = reinterpret_cast<const char*>(data);
  if (out_count != nullptr) *out_count = n;
  return status;
}

PLOVER_API int w6ad1_putdata(void* handle, const char* bytes, int count) {
  return handle != nullptr ? mem(handle)->PutData(reinterpret_cast<const uint8_t*>(bytes), count) : 0;
}

PLOVER_API int w6ad1_getdatalen(void* handle) { return handle != nullptr ? mem(handle)->GetDataLen() : 0; }

PLOVER_API int w6ad1_getdata(void* handle, char* dst, int count) {
  // A null destination reads nothing and returns 0, so the FIFO keeps its bytes.
  if (handle == nullptr || dst == nullptr) return 0;
  return mem(handle)->GetData(dst, count);
}

// Prints nothing and always returns 0.
PLOVER_API int w6ad_mem_print(void) { return 0; }

}  // extern "C"
