// Handles of the exported instance families (w6_vt_*, w6_sl_*, w6_cf_*,
// w6_rs_*, w6_vbv_*): the instance pointer sign-extended to 64 bits, so
// that the interface is the same on the 32-bit device and a 64-bit host.
// 0 is the null handle. These two are the only conversions.
#ifndef KESTREL_CORE_HANDLE_H
#define KESTREL_CORE_HANDLE_H

#include <cstdint>

namespace __kestrel4__ {

template <class T>
inline T* z_from_handle(int64_t handle) {
  return reinterpret_cast<T*>(static_cast<intptr_t>(handle));
}

template <class T>
inline int64_t z_to_handle(T* object) {
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(object));
}

}  // namespace __kestrel4__

#endif
