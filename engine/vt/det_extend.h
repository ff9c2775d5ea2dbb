// The detector's innermost step: one state's cells of the new frame for
// block lengths 1 .. T-1, each the continuation of the best predecessor cell
// one frame shorter. It runs for every state of every word on every frame,
// so it has a portable form and a four-lane SSE2 form with the same bits:
// lanes hold neighbouring block lengths, predecessors are visited in the
// same order with the same strict comparison, and each cell's sum and
// division round as in the portable form; an AVX2 form takes eight. 32-bit ARM NEON has no division
// and flushes subnormal numbers, so the device runs the portable form.
#ifndef KESTREL_VT_DET_EXTEND_H
#define KESTREL_VT_DET_EXTEND_H

#include "engine/core/tiled.h"
#include "engine/vt/det.h"

namespace __kestrel4__ {

// Q: the previous frame's cells (T per state); prev: the state's nPrev
// predecessor states; o: the state's score on the new frame; empty: the
// cell written where no predecessor cell holds a path. Writes R[1 .. T-1]
// of the state (R points at its length-0 cell, which is left alone).
using ZVtExtendFn = void (*)(const ZVtCell* Q, const int* prev, int nPrev, int T, float o, const ZVtCell& empty,
                             ZVtCell* R);

void z_vt_extend_ref(const ZVtCell* Q, const int* prev, int nPrev, int T, float o, const ZVtCell& empty,
                     ZVtCell* R);
#if defined(__SSE2__)
void z_vt_extend_sse2(const ZVtCell* Q, const int* prev, int nPrev, int T, float o, const ZVtCell& empty,
                      ZVtCell* R);
// The cells from length k on (the AVX2 form's tail).
void z_vt_extend_sse2_from(int k, const ZVtCell* Q, const int* prev, int nPrev, int T, float o,
                           const ZVtCell& empty, ZVtCell* R);
#endif
#if defined(__x86_64__) || defined(__i386__)
void z_vt_extend_avx2(const ZVtCell* Q, const int* prev, int nPrev, int T, float o, const ZVtCell& empty,
                      ZVtCell* R);
#endif

// The form that goes with the network's processor path (so that a path
// forced for a test or a comparison covers the detector too).
ZVtExtendFn z_vt_extend_fn(ZTilePath path);

}  // namespace __kestrel4__

#endif  // KESTREL_VT_DET_EXTEND_H
