// Exported sample-rate converter. Handles are the converter pointer
// sign-extended to 64 bits; 0 is the null handle, accepted everywhere.
#include <cstdint>

#include "engine/core/handle.h"
#include "engine/rs/rs_mem.h"
#include "include/kestrel.h"

using __kestrel4__::ZRsMem;

namespace {

ZRsMem* Mem(int64_t h) { return __kestrel4__::z_from_handle<ZRsMem>(h); }

}  // namespace

// Whether this returns a usable handle depends on m->Ok(), which z_adopt_handle receives.
KESTREL_API int64_t w6_rs_create(int channels, int in_rate, int out_rate, int batch) {
  ZRsMem* m = new ZRsMem(channels, in_rate, out_rate, batch);
  return __kestrel4__::z_adopt_handle(m, m->Ok());
}

// The null handle 0 is accepted here, as elsewhere in this API.
KESTREL_API int w6_rs_free(int64_t handle) {
  delete Mem(handle);
  return 0;
}

KESTREL_API int w6_rs_process_float(int64_t handle, const float** in, int n, float*** out, int* out_count) {
  // A null handle produces empty output. Either out pointer may itself be null.
  if (handle == 0) {
    if (out != nullptr) *out = nullptr;
    if (out_count != nullptr) *out_count = 0;
    return 0;
  }
  return Mem(handle)->Process(in, n, out, out_count);
}

KESTREL_API int w6_rs_reset(int64_t handle) {
  // Resetting the null handle does nothing and returns 0.
  if (handle == 0) return 0;
  return Mem(handle)->Reset();
}
