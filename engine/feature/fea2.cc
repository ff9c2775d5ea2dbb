/*
 * Turns multi-channel audio streamed in pieces of any length into log mel frames, a block at a
 * time. ContinueFb hands the samples to feed_blocks, which fills one buffer row per channel and
 * calls ProBlockBuff for each full block; ProBlockBuff cuts nBlockFrm overlapping frames per
 * channel, dithers, conditions and windows them, runs one FFT over all of them, averages the
 * channels' power spectra and writes the bands at output row nOutFrm. InitFb must have succeeded
 * before ContinueFb yields frames, and nBuffLen carries held samples between calls.
 */
#include "engine/feature/fea2.h"

#include <cstdint>
#include <cstring>

#include "common/block_framer.h"
#include "engine/core/grow.h"
#include "engine/core/log.h"
#include "engine/core/util.h"
#include "engine/feature/dither.h"
#include "engine/feature/fbank.h"

namespace __kestrel4__ {

namespace {

constexpr int kLowPoints = 24;   // 22 filters, 125 Hz .. 3800 Hz
constexpr int kHighPoints = 9;   // 7 filters, 4000 Hz .. 7800 Hz
// A triangle spans three neighbouring mel points.
static_assert((kLowPoints - 2) + (kHighPoints - 2) == kFea2Bands, "the two mel ranges give every band");
constexpr int kInitialOutCap = 100;

}  // namespace

ZFea2::ZFea2(int sampleRate, int blockFrames, int channels)
    : nBlockFrm(0),
      nSampleRate(0),
      nChannel(0),
      nFftLen(0),
      nFrmLen(0),
      nFrmShift(0),
      nFeaDim(0),
      pMelPos1(nullptr),
      pMelWeight1(nullptr),
      pMelPos2(nullptr),
      pMelWeight2(nullptr),
      nBuffLen(0),
      nBlockLen(0),
      fPreEmph(0.0f),
      pBlockBuff(nullptr),
      pWindow(nullptr),
      pFrmMat(nullptr),
      pSpecMat(nullptr),
      pFft(nullptr),
      nOutFrm(0),
      nOutCap(0),
      pOutMat(nullptr) {
  InitFb(sampleRate, blockFrames, channels);
}

ZFea2::~ZFea2() { Release(); }

// Each pointer is nulled after deletion, so InitFb can rebuild a set-up extractor and a failed
// set-up leaves ContinueFb seeing a null pFft.
void ZFea2::Release() {
  delete pMelPos1;
  delete pMelWeight1;
  delete pMelPos2;
  delete pMelWeight2;
  delete pBlockBuff;
  delete pWindow;
  delete pFrmMat;
  delete pSpecMat;
  delete pFft;
  pOutMat.reset();
  pMelPos1 = pMelWeight1 = pMelPos2 = pMelWeight2 = pWindow = nullptr;
  pBlockBuff = pFrmMat = pSpecMat = nullptr;
  pFft = nullptr;
}

int ZFea2::InitFb(int sampleRate, int blockFrames, int channels) {
  Release();
  nSampleRate = sampleRate;
  nBlockFrm = blockFrames;
  nChannel = channels;
  nFeaDim = kFea2Bands;
  nBuffLen = 0;
  nOutFrm = 0;
  fPreEmph = 0.97f;
  // The output matrix exists even when set-up fails, so a caller always gets
  // a valid (empty) result.
  nOutCap = kInitialOutCap;
  pOutMat.reset(new ZMat(nOutCap, nFeaDim));
  if (sampleRate == 16000) {
    nFftLen = 512;
    nFrmLen = 400;
    nFrmShift = 160;
  } else if (sampleRate == 8000) {
    nFftLen = 256;
    nFrmLen = 200;
    nFrmShift = 80;
  } else {
    z_log(kLogInfo, "ZFea2: unsupported sample rate %d (8000 or 16000)", sampleRate);
    return 1;
  }
  if (blockFrames < 1 || channels < 1) {
    z_log(kLogInfo, "ZFea2: %d frames per block and %d channels cannot make features", blockFrames, channels);
    return 1;
  }
  // At 16000 Hz with four frames a block is 400 + 160·3 = 880 samples; it advances by 640, so 240
  // samples recur at the start of the next block.
  nBlockLen = nFrmLen + nFrmShift * (nBlockFrm - 1);

  pMelPos1 = new ZVec(kLowPoints);
  pMelWeight1 = new ZVec(nFftLen / 2 + 1);
  InitMelPos(125.0f, 3800.0f, pMelPos1, pMelWeight1);
  // At 8000 Hz there is no high bank: the last seven bands stay zeroed and leave z_floor_log as
  // ln(1e-7) ≈ −16.12.
  if (sampleRate == 16000) {
    pMelPos2 = new ZVec(kHighPoints);
    pMelWeight2 = new ZVec(nFftLen / 2 + 1);
    InitMelPos2(4000.0f, 7800.0f, pMelPos2, pMelWeight2);
  }

  pBlockBuff = new ZMat(nChannel, nBlockLen);
  pWindow = new ZVec(nFftLen);
  z_hamming(pWindow->data, nFrmLen);
  pFrmMat = new ZMat(nBlockFrm * nChannel, nFftLen);
  pSpecMat = new ZMat(nBlockFrm * nChannel, nFftLen / 2 + 1);
  pFft = new ZFFT(nFftLen, nBlockFrm * nChannel);
  return 0;
}

int ZFea2::InitMelPos(float loHz, float hiHz, ZVec* boundaries, ZVec* weights) {
  z_init_melbank(nSampleRate, nFftLen, loHz, hiHz, false, boundaries, weights);
  return 0;
}

int ZFea2::InitMelPos2(float loHz, float hiHz, ZVec* boundaries, ZVec* weights) {
  z_init_melbank(nSampleRate, nFftLen, loHz, hiHz, true, boundaries, weights);
  return 0;
}

int ZFea2::GenFbData(const float* power, ZVec* boundaries, ZVec* weights, float* out) {
  z_apply_melbank(power, boundaries, weights, out);
  return 0;
}

int ZFea2::ProBlockBuff() {
  const int B = nBlockFrm;
  pFrmMat->Clean();
  for (int c = 0; c < nChannel; ++c)
    for (int k = 0; k < B; ++k)
      std::memcpy(pFrmMat->row[c * B + k], pBlockBuff->row[c] + k * nFrmShift, sizeof(float) * nFrmLen);

  // Dither drawn sample by sample from the first row on, then per row: mean
  // removal and pre-emphasis.
  for (int r = 0; r < pFrmMat->rows; ++r) {
    float* x = pFrmMat->row[r];
    // Each frame gets its own draws, so a sample shared by overlapping frames is dithered
    // differently in each.
    z_add_dither(x, nFrmLen);
    z_dc_preemph(x, nFrmLen, fPreEmph);
  }
  // The window is zero past the frame, so the rows are zero-padded FFT inputs.
  pFrmMat->RowMul(pWindow);
  pFft->Execute(pFrmMat, pSpecMat);

  const int bins = nFftLen / 2 + 1;
  // Channel spectra are summed into the rows of channel 0 and divided by the channel count, e.g.
  // (p0 + p1) / 2 for two channels; only those first nBlockFrm rows are used below.
  if (nChannel > 1) {
    const float C = static_cast<float>(nChannel);
    for (int k = 0; k < B; ++k) {
      float* s0 = pSpecMat->row[k];
      for (int j = 0; j < bins; ++j) {
        float s = s0[j];
        for (int c = 1; c < nChannel; ++c) s += pSpecMat->row[c * B + k][j];
        s0[j] = s / C;
      }
    }
  }

  for (int k = 0; k < B; ++k) {
    float* out = pOutMat->row[nOutFrm + k];
    // Cleared because at 8000 Hz no bank writes the high bands.
    std::memset(out, 0, sizeof(float) * nFeaDim);
    GenFbData(pSpecMat->row[k], pMelPos1, pMelWeight1, out);
    // High bands start at entry 22, right after the low bank's filters.
    if (pMelPos2 != nullptr) GenFbData(pSpecMat->row[k], pMelPos2, pMelWeight2, out + (kLowPoints - 2));
    z_floor_log(out, nFeaDim);
  }
  return 0;
}

int ZFea2::ContinueFb(const float** channels, int samples, ZMat*& out, int& frames) {
  out = pOutMat.get();
  frames = 0;
  // Rows are refilled from row 0 on each call, so the previous call's frames are overwritten.
  nOutFrm = 0;
  if (pFft == nullptr) return 1;
  if (samples <= 0) return 0;

  // A call yields at most (held + new) / shift frames.
  const int64_t demand = (static_cast<int64_t>(samples) + nBuffLen) / nFrmShift;
  const int D = nFeaDim;
  // out is read again after a positive result, as the matrix may then be a new one.
  if (z_grow(pOutMat, nOutCap, static_cast<int>(demand),
             [D](int rows) { return std::unique_ptr<ZMat>(new ZMat(rows, D)); }) > 0)
    out = pOutMat.get();

  // A block advances by its frames' shifts; the rest overlaps the next one.
  w6common::feed_blocks(pBlockBuff->row, nChannel, nBlockLen, nBlockFrm * nFrmShift, nBuffLen, channels, samples,
                        [this] {
                          ProBlockBuff();
                          // ProBlockBuff wrote at nOutFrm, so the count moves on only afterwards.
                          nOutFrm += nBlockFrm;
                        });
  frames = nOutFrm;
  return 0;
}

int ZFea2::ResetFb() {
  // Output rows and the dither generator are untouched; only the held samples are dropped.
  nBuffLen = 0;
  return 0;
}

}  // namespace __kestrel4__
