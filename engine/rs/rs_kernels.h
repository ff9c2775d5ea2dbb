// The converter's inner sums, one table per processor path (the same paths,
// and the same choice of path, as the tiled kernels: engine/core/tiled.h).
//
// A batch is converted channel by channel. The channel's input is first
// split polyphase (row r holds samples r, M + r, 2M + r, ...), so that
// sample k of block j's window sits at poly[offsets[k] + j]: for one tap the
// batch's blocks are neighbours in memory and fill whole registers. Every lane is an independent output: a path puts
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

// dst[r * stride + j] = src[j * M + r] for r < M and j < blocks where
// j * M + r < n (other cells untouched), copied bit for bit. True when a
// copied value is an infinity or a NaN.
typedef bool (*ZRsSplit)(const float* src, int n, int M, int blocks, int stride, float* dst);
// dst[j * L + i] = rows[i * stride + j] for i < L and j < blocks.
typedef void (*ZRsMerge)(const float* rows, int stride, int L, int blocks, float* dst);

struct ZRsKernels {
  const char* name;
  ZRsPhaseSum phaseSum;
  ZRsSplit split;
  ZRsMerge merge;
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
