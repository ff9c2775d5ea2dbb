/*
 * Extracts log mel energies from a whole segment in one call: each 400-sample frame at a
 * 160-sample step is copied, mean-removed and pre-emphasised, windowed, transformed, passed
 * through the bank from 20 Hz to 8 kHz and floored and logged into one row of an output matrix the
 * extractor owns and reuses.
 */
#include "engine/feature/fea1.h"

#include <cstring>

#include "engine/core/grow.h"
#include "engine/feature/fbank.h"

namespace __kestrel4__ {

ZFea1::ZFea1(int sampleRate, int filters)
    : nSampleRate(sampleRate),
      nFftLen(512),
      nFrmLen(400),
      nFrmShift(160),
      nFilter(filters > 0 ? filters : 1),
      pMelPos(new ZVec(nFilter + 2)),
      pMelWeight(new ZVec(nFftLen / 2 + 1)),
      fPreEmph(0.97f),
      pWindow(new ZVec(nFrmLen)),
      pFrame(new ZVec(nFrmLen)),
      pSpectrum(new ZVec(nFftLen / 2 + 1)),
      pFft(new ZFFTS(nFftLen)),
      nOutCap(100),
      pOutMat(new ZMat(nOutCap, nFilter)) {
  // The bank has nFilter + 2 points, hence nFilter filters; z_init_melbank needs both vectors zero
  // on entry.
  InitMelPos(20.0f, 8000.0f, pMelPos, pMelWeight);
  z_hamming(pWindow->data, nFrmLen);
}

ZFea1::~ZFea1() {
  delete pMelPos;
  delete pMelWeight;
  delete pWindow;
  delete pFrame;
  delete pSpectrum;
  delete pFft;
}

int ZFea1::InitMelPos(float loHz, float hiHz, ZVec* boundaries, ZVec* weights) {
  z_init_melbank(nSampleRate, nFftLen, loHz, hiHz, false, boundaries, weights);
  return 0;
}

int ZFea1::GenFbData(const float* power, ZVec* boundaries, ZVec* weights, float* out) {
  z_apply_melbank(power, boundaries, weights, out);
  return 0;
}

// Frames start at multiples of 160 samples; 16000 samples give 15600 / 160 + 1 = 98 frames, rows 0
// to 97.
int ZFea1::ExtractFBank(const float* samples, int count, ZMat*& out) {
  // (count - 400) / 160 would round a short segment's negative count up to
  // zero; a segment shorter than one frame has no frame.
  const int F = count < nFrmLen ? 0 : (count - nFrmLen) / nFrmShift + 1;
  const int D = nFilter;
  z_grow(pOutMat, nOutCap, F, [D](int rows) { return std::unique_ptr<ZMat>(new ZMat(rows, D)); });
  pOutMat->ResetRow(F);
  for (int f = 0; f < F; ++f) {
    float* x = pFrame->data;
    std::memcpy(x, samples + static_cast<size_t>(f) * nFrmShift, sizeof(float) * nFrmLen);
    z_dc_preemph(x, nFrmLen, fPreEmph);
    pFrame->RowMul(pWindow);
    pFft->Execute(pFrame, pSpectrum);
    float* row = pOutMat->row[f];
    // The bank assigns every one of the row's nFilter entries, so rows reused from an earlier call
    // need no clearing.
    GenFbData(pSpectrum->data, pMelPos, pMelWeight, row);
    z_floor_log(row, nFilter);
  }
  out = pOutMat.get();
  return 0;
}

}  // namespace __kestrel4__
