/*
 * Computes the doubled growth target, saturating instead of overflowing int.
 */
#include "engine/core/grow.h"

#include <climits>

namespace __kestrel4__ {

int z_grow_double(int needed) {
  if (needed < 1) return 1;
  return needed > INT_MAX / 2 ? INT_MAX : 2 * needed;
}

}  // namespace __kestrel4__
