// The converter's inner sums, one table per processor path (the same paths,
// and the same choice of path, as the tiled kernels: engine/core/tiled.h).
//
// The input of a batch is laid out polyphase: the sample k of block j's
// window sits at poly[offsets[k] + lane], lane = j * channels + c, so that
// for one tap the blocks and channels of a batch are neighbours in memory
// and fill whole registers. Every lane is an independent output: a path puts
// as many lanes side by side as it likes, and keeps many sums in flight, but
// each lane takes its products in tap order, each multiply and add rounded
// on its own, starting from +0 — the order the tiled matrix x vector product
// gave the same outputs, so all paths and the older tiled form agree bit for
// bit.
//
// This header is included by the per-path files, which are compiled with
// their own instruction-set flags: keep it free of inline code.
#ifndef KESTREL_RS_RS_KERNELS_H
#define KESTREL_RS_RS_KERNELS_H

#include "engine/core/tiled.h"

namespace __kestrel4__ {

// out[n] = sum over t = 0 .. taps - 1, in that order, of
// coef[t] * poly[offsets[t] + n], for n = 0 .. lanes - 1.
typedef void (*ZRsPhaseSum)(const float* coef, const int* offsets, int taps, const float* poly, int lanes,
                            float* out);

// False when any of x[0 .. n) is an infinity or a NaN.
typedef bool (*ZRsAllFinite)(const float* x, int n);

struct ZRsKernels {
  const char* name;
  ZRsPhaseSum phaseSum;
  ZRsAllFinite allFinite;
};

extern const ZRsKernels kRsKernelsRef;
#if defined(__x86_64__) || defined(__i386__)
extern const ZRsKernels kRsKernelsSse2;
extern const ZRsKernels kRsKernelsAvx2;
#endif
#if defined(__arm__) || defined(__aarch64__)
extern const ZRsKernels kRsKernelsNeon;
#endif

// The table of a tiled-kernel path; null when this build lacks it (the
// caller checks z_tile_path_available for the processor).
const ZRsKernels* z_rs_kernels(ZTilePath path);

}  // namespace __kestrel4__

#endif
