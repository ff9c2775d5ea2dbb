/*
 * Measures the energy of a candidate word and of the stretches around it, and decides whether
 * those stretches are silent. Each frame starts nShift samples after the previous one and reads
 * nFftLen samples; it is windowed, transformed, and reduced to one energy from part of its power
 * spectrum. SetVtEnergy must run before the two checks, because it sets the silence and word
 * levels that NormEnergy maps energies between. CheckLeftSilence can lower fSilShield and
 * fSilEnergy, and those lowered values then hold for CheckRightSilence.
 */
#include "engine/vt/sil_det.h"

#include <cmath>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/window.h"

namespace __kestrel4__ {

ZSilDet3::ZSilDet3(int shift, int win)
    : nShift(shift),
      nWin(win),
      fLowFactor(1.25f),
      fHighFactor(2.5f),
      fSilEnergy(0),
      fVtEnergy(0),
      fLeftAvg(0),
      fLeftMax(0),
      fRightMax(0),
      fSilShield(0),
      fLeftShield(0.3f),
      fRightShield(0.3f) {
  // nFftLen is the smallest power of two that is at least nShift and at least 2. For example, a
  // shift of 160 gives 256.
  nFftLen = 2;
  while (nFftLen < nShift) nFftLen *= 2;
  // The filter-bank extractors' window: the checker's energies are
  // compared with levels measured on the same analysis.
  pHamming = new float[nFftLen];
  z_hamming(pHamming, nFftLen);
  pFft = new ZFFTS(nFftLen);
  pFrame = new ZVec(nFftLen);
  pPower = new ZVec(nFftLen / 2 + 1);
}

ZSilDet3::~ZSilDet3() {
  delete pFft;
  delete pFrame;
  delete pPower;
  delete[] pHamming;
}

int ZSilDet3::Reset() {
  fSilEnergy = fVtEnergy = fLeftAvg = fLeftMax = fRightMax = fSilShield = 0;
  return 0;
}

int ZSilDet3::SetSilShield(float level) {
  fSilShield = level < 1000.0f ? 1000.0f : level;
  return 0;
}

float ZSilDet3::GetFrmEnergy(const float* frame) {
  for (int i = 0; i < nFftLen; ++i) pFrame->data[i] = frame[i] * pHamming[i];
  pFft->Execute(pFrame, pPower);
  // Only the power bins from 2 up to B - 1 count. With nFftLen 256, B is 128 * 3 / 4 = 96, so bins
  // 2 to 95 are summed.
  const int B = (nFftLen / 2) * 3 / 4;
  double sum = 0.0;
  for (int k = 2; k < B; ++k) sum += pPower->data[k];
  return sqrtf(static_cast<float>(sum / nFftLen));
}

// For example, 1000 samples with nFftLen 256 and nShift 160 give (744 / 160) + 1 = 5 frames. Fewer
// than nFftLen samples give no frames.
int ZSilDet3::FrameCount(int count) const { return count < nFftLen ? 0 : (count - nFftLen) / nShift + 1; }

float ZSilDet3::NormEnergy(float e) const {
  if (e < fSilEnergy) return 0.0f;
  if (e > fVtEnergy) return 1.0f;
  return (e - fSilEnergy) / (fVtEnergy - fSilEnergy);
}

float ZSilDet3::SetVtEnergy(const float* samples, int count) {
  // Both levels come from the shield. A shield of 1000 gives 1250 and 2500. If the word's mean
  // energy E is 9000, then E / 3 = 3000 is above 2500 and becomes the word level.
  fSilEnergy = fSilShield * fLowFactor;
  fVtEnergy = fSilShield * fHighFactor;
  const int F = FrameCount(count);
  double total = 0.0;
  for (int f = 0; f < F; ++f) total += GetFrmEnergy(samples + f * nShift);
  float E = F > 0 ? static_cast<float>(total / F) : 0.0f;
  if (E / 3 > fVtEnergy) fVtEnergy = E / 3;
  z_log(kLogInfo, "fVtEnergy %f", E);
  return E;
}

int ZSilDet3::Energies(const float* samples, int count, float* raw, float* norm) {
  const int F = FrameCount(count);
  for (int f = 0; f < F; ++f) {
    raw[f] = GetFrmEnergy(samples + f * nShift);
    norm[f] = NormEnergy(raw[f]);
  }
  return F;
}

float ZSilDet3::LoudestStretch(const float* v, int F) const {
  float best = 0.0f;
  bool any = false;
  // Both callers pass only F > nWin, so at least one start is compared. For example, F = 35 and
  // nWin = 30 compare the starts 0 to 4.
  for (int i = 0; i + nWin < F; ++i) {  // the last start, F - nWin, is not compared
    float s = 0.0f;
    for (int j = 0; j < nWin; ++j) s += v[i + j];
    if (!any || s > best) best = s;
    any = true;
  }
  return any ? best / nWin : 0.0f;
}

bool ZSilDet3::CheckLeftSilence(const float* samples, int count) {
  const int F = FrameCount(count);
  std::vector<float> raw(F > 0 ? F : 1), norm(F > 0 ? F : 1);
  Energies(samples, count, raw.data(), norm.data());
  // A left window of nWin frames or fewer gets 0 here, so it always counts as silent.
  fLeftMax = F > nWin ? LoudestStretch(norm.data(), F) : 0.0f;
  double total = 0.0;
  for (int f = 0; f < F; ++f) total += raw[f];
  fLeftAvg = F > 0 ? static_cast<float>(total / F) : 0.0f;
  PrintEnergy();
  // A quiet left window whose mean raw energy is below the shield lowers the shield to that mean.
  // This step can go below the 1000 floor that SetSilShield keeps. The silence level follows it,
  // while the word level stays as it was.
  if (fLeftMax < fLeftShield) {
    if (fLeftAvg < fSilShield) {
      fSilShield = fLeftAvg;
      fSilEnergy = fLeftAvg * fLowFactor;
    }
    return true;
  }
  return false;
}

bool ZSilDet3::CheckRightSilence(const float* samples, int count) {
  const int F = FrameCount(count);
  std::vector<float> raw(F > 0 ? F : 1), norm(F > 0 ? F : 1);
  Energies(samples, count, raw.data(), norm.data());
  // A short right window is judged on the mean of all its normalised frames instead.
  if (F > nWin) {
    fRightMax = LoudestStretch(norm.data(), F);
  } else {
    float s = 0.0f;
    for (int f = 0; f < F; ++f) s += norm[f];
    fRightMax = F > 0 ? s / F : 0.0f;
  }
  PrintEnergy();
  return fRightMax < fRightShield;
}

void ZSilDet3::PrintEnergy() const {
  z_log(kLogInfo, "--------------fSilEnergy%f fVtEnergy%f fLeftAvg%f fLeftMax%f fSilShield%f fRightMax%f", fSilEnergy,
        fVtEnergy, fLeftAvg, fLeftMax, fSilShield, fRightMax);
}

}  // namespace __kestrel4__
