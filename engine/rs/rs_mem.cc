#include "engine/rs/rs_mem.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "common/block_framer.h"
#include "engine/core/grow.h"
#include "engine/core/log.h"
#include "engine/core/util.h"

namespace __kestrel4__ {

namespace {

// Largest branch matrix and input buffer (in floats, padding included) a
// converter builds. Ordinary rate pairs stay below (48000 -> 16000 needs 536
// cells, 16000 -> 44100 about 1.2 million, 16000 -> 11025 about 4.6 million);
// coprime rates such as 44101 and 16000 would need gigabytes and are refused.
constexpr int64_t kMaxCells = int64_t{1} << 23;
constexpr int kInitialCapacity = 1024;

inline int64_t Round4(int64_t n) { return (n + 3) / 4 * 4; }



}  // namespace

ZRsMem::ZRsMem(int channels, int inRate, int outRate, int batch)
    : nChannels(channels),
      nInRate(inRate),
      nOutRate(outRate),
      M(0),
      L(0),
      T(0),
      nBatch(batch),
      B(0),
      filter(nullptr),
      A(nullptr),
      kernels(nullptr),
      polyLen(0),
      poly(nullptr),
      offsets(nullptr),
      rowOut(nullptr),
      inBuf(nullptr),
      inFill(0),
      inLen(0),
      outCount(0),
      outCap(kInitialCapacity),
      ok(false) {
  if (channels < 1 || inRate < 1 || outRate < 1 || batch < 1) {
    z_log(kLogError, "Error in w6_rs_create: channels %d, rates %d -> %d, batch %d", channels, inRate, outRate,
          batch);
    return;
  }
  const int g = z_gcd(inRate, outRate);
  int64_t m = inRate / g;
  int64_t l = outRate / g;
  // The filter is designed for a branch count that is a multiple of 4 (the
  // products once ran on 4-row tiles); the design, and so every output bit,
  // depends on it.
  while (l % 4 != 0) {
    l *= 2;
    m *= 2;
  }
  if (l <= INT32_MAX && m <= INT32_MAX) {
    filter = fa_resample_filter_init(static_cast<int>(l), static_cast<int>(m), 1.0f, kFaHamming);
  }
  if (filter == nullptr) {
    z_log(kLogError, "Error in w6_rs_create: cannot convert %d Hz to %d Hz: the ratio %lld/%lld is beyond 16 or too fine", inRate, outRate,
          static_cast<long long>(l), static_cast<long long>(m));
    return;
  }
  M = filter->M;
  L = filter->L;
  T = filter->T;
  const int64_t cols = int64_t{M} + T - 1;

  int64_t blocks = batch / z_gcd(L, batch);  // lcm(L, batch) / L
  while ((blocks * channels) % 4 != 0) blocks *= 2;
  const int64_t len = blocks * M + T - 1;
  // The polyphase copy holds one channel's batch, plus at most one block.
  const int64_t polyRow = blocks + (cols - 1) / M + 1;
  if (int64_t{L} * Round4(cols) > kMaxCells || int64_t{channels} * Round4(len) > kMaxCells ||
      int64_t{channels} * Round4(blocks * L) > kMaxCells || M * polyRow > 4 * kMaxCells) {
    z_log(kLogError,
          "Error in w6_rs_create: cannot convert %d Hz to %d Hz with %d channels and batch %d: the filter or the "
          "buffers would be too large",
          inRate, outRate, channels, batch);
    return;
  }
  B = static_cast<int>(blocks);
  inLen = static_cast<int>(len);
  inFill = T - 1;

  polyLen = static_cast<int>(polyRow);
  kernels = z_rs_kernels(z_tile_path());
  if (kernels == nullptr) kernels = &kRsKernelsRef;

  A = new ZMat(L, static_cast<int>(cols));
  poly = new ZVec(static_cast<int>(M * polyRow));
  offsets = new (std::nothrow) int[cols];
  rowOut = new ZVec(L * B);
  inBuf = new ZMat(channels, inLen);
  while (outCap < B * L) outCap *= 2;
  outBuf.reset(new ZMat(channels, outCap));
  if (A->row == nullptr || poly->data == nullptr || offsets == nullptr || rowOut->data == nullptr ||
      inBuf->row == nullptr || outBuf->row == nullptr) {
    z_log(kLogError, "Error in w6_rs_create: out of memory");
    return;
  }
  // Branch i computes output phase (i*M) mod L from the inputs ending at
  // floor(i*M/L): laid out reversed, one row of A times the block's window
  // is the branch's convolution sum.
  for (int i = 0; i < L; ++i) {
    const int offset = static_cast<int>(static_cast<int64_t>(i) * M / L);
    for (int j = 0; j < T; ++j) A->row[i][offset + j] = filter->coef[i][T - 1 - j];
  }
  poly->Clean();
  for (int k = 0; k < cols; ++k) offsets[k] = (k % M) * polyLen + k / M;
  ok = true;
}

ZRsMem::~ZRsMem() {
  delete inBuf;
  delete rowOut;
  delete[] offsets;
  delete poly;
  delete A;
  fa_resample_filter_uninit(filter);
}

int ZRsMem::Process(const float** in, int n, float*** out, int* outCountPtr) {
  outCount = 0;
  outBuf->Clean();
  // A batch consumes B * M samples; the last T - 1 (inLen - B * M) stay as
  // the history of the next one.
  w6common::feed_blocks(inBuf->row, nChannels, inLen, B * M, inFill, in, n, [this] { ProcessBatch(); });
  if (out != nullptr) *out = outBuf->row;
  if (outCountPtr != nullptr) *outCountPtr = outCount;
  return 0;
}

int ZRsMem::ProcessBatch() {
  const int produced = B * L;
  if (int64_t{outCount} + produced > kRsMaxOutput) {
    z_log(kLogError, "Error in w6_rs_process_float: more than %d samples in one call, %d dropped", kRsMaxOutput,
          produced);
    return 0;
  }
  if (outCount + produced > outCap) {
    // Only a call that brings more input than any before grows the output;
    // the samples this call already produced move over.
    const int channels = nChannels, kept = outCount;
    auto make = [channels](int cap) {
      std::unique_ptr<ZMat> m(new ZMat(channels, cap));
      if (m->row == nullptr) m.reset();
      return m;
    };
    auto keep = [channels, kept](const std::unique_ptr<ZMat>& old, std::unique_ptr<ZMat>& grown) {
      for (int c = 0; c < channels; ++c)
        std::memcpy(grown->row[c], old->row[c], sizeof(float) * static_cast<size_t>(kept));
    };
    if (z_grow(outBuf, outCap, outCount + produced, z_grow_double(outCount + produced), make, keep) < 0) {
      z_log(kLogError, "Error in w6_rs_process_float: out of memory, %d samples dropped", produced);
      return 0;
    }
  }
  const int cols = A->cols;
  for (int c = 0; c < nChannels; ++c) {
    // Polyphase rows of the channel's whole input buffer, T - 1 samples of
    // history included; their cells past the input are never summed into a
    // kept output.
    const bool special = kernels->split(inBuf->row[c], inLen, M, polyLen, polyLen, poly->data);
    for (int i = 0; i < L; ++i) {
      // Cells outside the row's T taps are zeros whose products add nothing
      // to a finite sum (which starts at +0 and so is never -0); with an
      // infinity or a NaN in the input they make NaN, so the whole row runs.
      const int first = special ? 0 : static_cast<int>(static_cast<int64_t>(i) * M / L);
      const int taps = special ? cols : T;
      kernels->phaseSum(A->row[i] + first, offsets + first, taps, poly->data, B,
                        rowOut->data + static_cast<size_t>(i) * B);
    }
    kernels->merge(rowOut->data, B, L, B, outBuf->row[c] + outCount);
  }
  outCount += produced;
  return 0;
}

int ZRsMem::Reset() {
  inFill = T;
  inBuf->Clean();
  return 0;
}

}  // namespace __kestrel4__
