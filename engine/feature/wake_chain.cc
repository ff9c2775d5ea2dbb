/*
 * Builds the filter for one chain entry, with its row widths scaled from bands to values.
 */
#include "engine/feature/wake_chain.h"

namespace __kestrel4__ {

ZFilter* MakeChainFilter(const ZChainFilter& f, int bands) {
  // For example, 1 band in and 2 out at 29 bands gives 29 and 58 values.
  const int in = f.inBands * bands, out = f.outBands * bands;
  switch (f.kind) {
    case ZChainFilter::kDelta:
      return new ZFilter_Delt(f.left, f.right, in, out);
    case ZChainFilter::kNorm:
      return new ZFilter_Norm(f.left, f.right, in, out);
    case ZChainFilter::kSplice:
      return new ZFilter_Cmb(f.left, f.right, in, out);
  }
  return nullptr;
}

}  // namespace __kestrel4__
