// Handles of the exported instance families (w6_vt_*, w6_sl_*, w6_cf_*,
// w6_rs_*, w6_vbv_*): the instance pointer sign-extended to 64 bits, so
// that the interface is the same on the 32-bit device and a 64-bit host.
// 0 is the null handle. The conversions live here alone.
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

// The handle of a newly built object whose constructor reported whether it
// is usable: an unusable one (its reason already logged) is deleted and the
// null handle returned.
template <class T>
inline int64_t z_adopt_handle(T* object, bool usable) {
  if (usable) return z_to_handle(object);
  delete object;
  return 0;
}

}  // namespace __kestrel4__

#endif
