// The one rule for every buffer that grows with the data a call brings: it
// is replaced only when a call needs more than it holds and never shrinks,
// so after the largest call of a stream the steady path allocates nothing.
// The new size is twice the need unless the buffer's owner has a rule of its
// own (the whole-segment evaluation's exact row count, the feature filter's
// need plus 16); either way it is decided here, in one place.
#ifndef KESTREL_CORE_GROW_H
#define KESTREL_CORE_GROW_H

#include <utility>

namespace __kestrel4__ {

// Twice `needed` (at least 1), saturating at the largest int.
int z_grow_double(int needed);

// Makes `buf` (an owning pointer: std::unique_ptr or alike, holding
// `capacity` items) hold at least `needed` items. When it already does,
// nothing happens and the result is 0. Otherwise make(target) builds the
// replacement (null when it cannot); keep(old, grown) then carries over
// whatever must survive (old may be null), and the replacement takes the
// old one's place with `capacity` = target: result 1. When make fails the
// buffer and its capacity stay as they were: result -1.
template <typename P, typename Make, typename Keep>
int z_grow(P& buf, int& capacity, int needed, int target, Make make, Keep keep) {
  if (needed <= capacity && buf) return 0;
  if (target < needed) target = needed;
  P grown = make(target);
  if (!grown) return -1;
  keep(buf, grown);
  buf = std::move(grown);
  capacity = target;
  return 1;
}

// The same with nothing to carry over.
template <typename P, typename Make>
int z_grow(P& buf, int& capacity, int needed, int target, Make make) {
  return z_grow(buf, capacity, needed, target, make, [](const P&, P&) {});
}

// The default rule: twice the need.
template <typename P, typename Make>
int z_grow(P& buf, int& capacity, int needed, Make make) {
  return z_grow(buf, capacity, needed, z_grow_double(needed), make);
}

}  // namespace __kestrel4__

#endif
