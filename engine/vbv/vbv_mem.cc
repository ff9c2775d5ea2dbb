/*
 * Builds and runs the wake pipeline. The store copies the geometry and starts the signal and
 * wake-word libraries once for all instances, while each ZVbvMem owns its parts and drives them.
 * Process cuts the caller's input into whole 160-sample frames and carries the remainder between
 * calls. ProcessFrames passes each block through suppression, localisation, the raw ring, the
 * beam, voice activity and the engine, in that order. The engine calls back into the instance
 * through the static proxies, whose user pointer is the instance; the callbacks read the ring and
 * the beam store, so these must already hold the block before the engine runs.
 */
#include "engine/vbv/vbv_mem.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/core/grow.h"
#include "engine/core/log.h"
#include "ext/w6ssp.h"

namespace __kestrel4__ {

namespace {

// Capacity of the raw ring in samples per channel; w6_vbv_getlastaudio fills any span older than
// this with zeros.
constexpr int kRingLen = 160000;  // 10 s of raw audio per channel
constexpr int kBeamLen = 160000;
// Starting width of the re-beamforming scratch; my_dosecsl_callback grows it when a callback asks
// for a longer span.
constexpr int kScratchStart = 80000;

}  // namespace

// ---------------------------------------------------------------- ZVbvSto

ZVbvSto::ZVbvSto(int channels, const float* positions, const float* delays, const char* modelPath, const char* phoPath)
    : nChannel(channels), pPos(nullptr), pDelay(nullptr), pListA(nullptr), pListB(nullptr), nInstances(0) {
  // Each copy below is skipped when its allocation came back null or when the caller gave no
  // array, so the copies never read a null source.
  pPos = static_cast<float*>(z_new_ar1(sizeof(float), 3 * static_cast<size_t>(channels)));
  pDelay = static_cast<float*>(z_new_ar1(sizeof(float), channels));
  if (pPos != nullptr && positions != nullptr) std::memcpy(pPos, positions, sizeof(float) * 3 * channels);
  if (pDelay != nullptr && delays != nullptr) std::memcpy(pDelay, delays, sizeof(float) * channels);
  // Two separate list objects over the same channels: pListA is handed only to the localiser and
  // pListB to the other parts.
  pListA = z_getdefaultmicinfo(channels);
  pListB = z_getdefaultmicinfo(channels);
  w6_vt_sysinit(modelPath, phoPath);
  w6ssp_ssp_init();
}

ZVbvSto::~ZVbvSto() {
  z_free_micinfo(pListA);
  z_free_micinfo(pListB);
  std::free(pPos);
  std::free(pDelay);
  // The libraries are shut down in the reverse order of the constructor's init calls.
  w6ssp_ssp_exit();
  w6_vt_sysexit();
}

// ---------------------------------------------------------------- ZVbvMem

ZVbvMem::ZVbvMem(ZVbvSto* sto)
    : nChannel(sto->nChannel),
      nFrmShift(160),
      pSto(sto),
      pAudBuff(new ZAudBuff(sto->nChannel, kRingLen)),
      pNs(new ZNs(sto->nChannel, sto->pListB, 2)),
      pSl(new ZSl(sto->nChannel, sto->pPos, sto->pDelay, sto->pListA)),
      pVt(new ZVt(sto->pListB)),
      pBf(new ZBf(sto->nChannel, sto->pPos, sto->pDelay, sto->pListB)),
      pBeam(new ZAudBuff_S(kBeamLen)),
      pVad(new ZVad()),
      pDirty(new ZDirty(true, 10, 60, 10, 20)),
      nScratchCap(kScratchStart),
      bShieldFull(0),
      nShieldSize(10),
      nShieldPos(0),
      nHeld(0),
      ppHeld(nullptr),
      ppFrame(nullptr) {
  std::memset(fShield, 0, sizeof(fShield));
  // Every callback gets `this` as its user pointer, and the proxies cast it back, so the callbacks
  // reach this instance only while the engine runs inside ProcessFrames.
  pVt->SetCallback_SecSl(dosecsl_callback_proxy, this);
  pVt->SetCallback_CheckDirty(checkdirty_callback_proxy, this);
  pVt->SetCallback_GetBfData(getdata_callback_proxy, this);
  // ppScratch is held by its ZAr2 and released by it; ppHeld and ppFrame are freed by hand in the
  // destructor.
  ppScratch.reset(reinterpret_cast<float**>(z_new_ar2(sizeof(float), nChannel, nScratchCap)));
  ppHeld = reinterpret_cast<float**>(z_new_ar2(sizeof(float), nChannel, nFrmShift));
  // ppFrame is a table of channel pointers only; Process points it into the caller's arrays, and
  // w6_vbv_getlastaudio reuses it between calls.
  ppFrame = static_cast<const float**>(z_new_ar1(sizeof(float*), nChannel));
}

// The parts are deleted in the reverse order of their construction.
ZVbvMem::~ZVbvMem() {
  delete pDirty;
  delete pVad;
  delete pBeam;
  delete pBf;
  delete pVt;
  delete pSl;
  delete pNs;
  delete pAudBuff;
  z_free_ar2(reinterpret_cast<void**>(ppHeld));
  std::free(ppFrame);
}

// Checks the engine, localiser and beamformer handles and the three buffers this class allocates;
// a zero handle fails the whole instance.
bool ZVbvMem::Valid() const {
  return pVt->hVt != 0 && pSl->hSl != 0 && pBf->hBf != 0 && ppScratch != nullptr && ppHeld != nullptr && ppFrame != nullptr;
}

// Worked case: with 100 samples held and n = 500, take is 60 and whole is (440 / 160) * 160 = 320.
// The held frame is completed and run, then 320 samples from offset 60, and the last 120 become
// the new remainder. With 100 held and n = 30, the 30 samples are only appended and nothing runs.
int ZVbvMem::Process(const float** channels, int n, int flags, bool free) {
  if (n <= 0) return 0;
  int result = 0;
  // Samples that complete the held frame, then the whole frames after them.
  const int take = nHeld > 0 ? (nFrmShift - nHeld < n ? nFrmShift - nHeld : n) : 0;
  const int whole = (n - take) / nFrmShift * nFrmShift;
  int at = take;
  if (nHeld > 0) {
    for (int c = 0; c < nChannel; ++c) std::memcpy(ppHeld[c] + nHeld, channels[c], sizeof(float) * take);
    nHeld += take;
    if (nHeld < nFrmShift) return 0;
    nHeld = 0;
    // The end-of-input flag goes with the last frames of the call.
    const int f = whole > 0 ? (flags & ~W6_VT_FLAG_END) : flags;
    // The END flag is cleared for the completed held frame when whole frames follow, so that only
    // the last ProcessFrames call of this call carries it.
    result |= ProcessFrames(const_cast<const float**>(ppHeld), nFrmShift, f, free);
  }
  if (whole > 0) {
    for (int c = 0; c < nChannel; ++c) ppFrame[c] = channels[c] + at;
    result |= ProcessFrames(ppFrame, whole, flags, free);
    at += whole;
  }
  // The remainder is always shorter than a frame, because whole takes every full frame after take.
  nHeld = n - at;
  for (int c = 0; c < nChannel && nHeld > 0; ++c) std::memcpy(ppHeld[c], channels[c] + at, sizeof(float) * nHeld);
  return result;
}

// n is always a multiple of 160 here. The engine runs last so that, when its callbacks read the
// ring and the beam store, this block is already in them.
int ZVbvMem::ProcessFrames(const float** channels, int n, int flags, bool free) {
  // 1-2. Noise suppression, then the localiser's input.
  float** ns = nullptr;
  int nsRows = 0;
  // Only the localiser gets the suppressed rows, indexed by absolute channel number. The ring, the
  // beamformer, the voice detector and the engine all get the raw channels.
  pNs->Process(channels, n, ns, nsRows);
  pSl->PutData(ns, n);
  // 3. Raw ring.
  pAudBuff->PutAudio(channels, n);
  // 4. Beam while a word is being confirmed.
  if (pBeam->bFlag) {
    float* beam = nullptr;
    int count = 0;
    pBf->Process(const_cast<float**>(channels), n, beam, count);
    pBeam->PutBuff(beam, count);
  }
  // 5. Voice activity on the localiser's first channel; an ended utterance
  // marks its direction dirty (or frees it).
  if (pVad->Process(channels[pSto->pListA->ids[0]], n, free) == 1) {
    // startBack and endBack are in samples back from the newest input, which is the same reference
    // the localiser's query uses.
    int startBack = 0, endBack = 0;
    pVad->GetVadFrmPos(startBack, endBack);
    float dir[2] = {0.0f, 0.0f};
    pSl->GetSl(startBack, endBack, dir);
    const int d = DegreeChange(dir[0]);
    // bFree is set when the caller passed free while the utterance was running. setFree2 then
    // releases the nine sectors around the direction; otherwise dirty2 counts a hit on those
    // sectors.
    if (pVad->bFree) {
      z_log(kLogInfo, "Dirty Free %d Size:%d", d, startBack / nFrmShift);
      pDirty->setFree2(ZDirty::getIndexByDegree(d));
    } else {
      z_log(kLogInfo, "Dirty Set %d Size:%d", d, startBack / nFrmShift);
      pDirty->dirty2(ZDirty::getIndexByDegree(d));
    }
    const float threshold = pVad->getenergy_Threshold();
    z_log(kLogInfo, "----------%f", static_cast<double>(threshold));
    // The ring of recent thresholds is what my_dosecsl_callback averages for the engine's silence
    // shield.
    SetSilShield(threshold);
  }
  // 6. The wake-word engine (the callbacks run inside).
  flags = pVt->Process(channels, n, flags);
  // 7. Result handling.
  if (flags & W6_VT_PRE) {
    // PRE starts appending every block's beam to the store. CANCEL, CMD and NOCMD empty the store
    // and clear the flag, while AWAKE leaves collection running.
    pBeam->bFlag = 1;
    z_log(kLogInfo, "--------------w6mem_vbv_vt_awake_pre");
  }
  if (flags & W6_VT_AWAKE) z_log(kLogInfo, "--------------w6mem_vbv_vt_awake");
  if (flags & W6_VT_CANCEL) {
    pBeam->Reset();
    z_log(kLogInfo, "--------------w6mem_vbv_vt_awake_cancel");
  }
  if (flags & W6_VT_CMD) {
    pBeam->Reset();
    z_log(kLogInfo, "--------------w6mem_vbv_vt_awake_cmd");
  }
  if (flags & W6_VT_NOCMD) {
    pBeam->Reset();
    z_log(kLogInfo, "--------------w6mem_vbv_vt_awake_nocmd");
  }
  return flags;
}

// Only the engine and the beam store start over. The ring, the localiser, the voice detector, the
// dirty memory and the held remainder keep their state.
int ZVbvMem::Reset() {
  pVt->Reset();
  pBeam->Reset();
  return 0;
}

int ZVbvMem::dosecsl_callback_proxy(int leftFrom, int leftTo, int wordFrom, int wordTo, float* direction, float* silShield,
                                    void* user) {
  return static_cast<ZVbvMem*>(user)->my_dosecsl_callback(leftFrom, leftTo, wordFrom, wordTo, direction, silShield);
}

int ZVbvMem::getdata_callback_proxy(int from, int to, float* dst, void* user) {
  return static_cast<ZVbvMem*>(user)->my_getdata_callback(from, to, dst);
}

bool ZVbvMem::checkdirty_callback_proxy(void* user, float* direction) {
  return static_cast<ZVbvMem*>(user)->my_checkdirty_callback(direction);
}

int ZVbvMem::my_dosecsl_callback(int leftFrom, int /*leftTo*/, int wordFrom, int wordTo, float* direction, float* silShield) {
  // The engine counts frames from the end of the last whole chunk it processed, and left samples
  // of input lie after that point. Each frame position therefore becomes left plus frames times
  // 160 samples back from the newest input.
  const int left = pVt->GetLeftPos();
  // 1-2. The newest a samples of every channel.
  const int a = left + leftFrom * nFrmShift;
  const int channels = nChannel;
  if (z_grow(ppScratch, nScratchCap, a, [channels](int cap) {
        return ZAr2(reinterpret_cast<float**>(z_new_ar2(sizeof(float), channels, static_cast<size_t>(cap))));
      }) < 0)
    z_log(kLogError, "Error in ZVbvMem: no memory for %d samples per channel", z_grow_double(a));
  // If the scratch could not grow, the span is cut to the current capacity, so only the newest
  // nScratchCap samples are beamformed.
  const int span = a < nScratchCap ? a : nScratchCap;
  pAudBuff->GetLastAudio(ppScratch.get(), span, 0);
  // 3. The word's direction, into the engine's record.
  pSl->GetSl(left + wordFrom * nFrmShift, left + wordTo * nFrmShift, direction);
  // 4-5. The whole span beamformed anew towards the word replaces the beam
  // store's content (its flag stays as it was).
  pBf->Reset();
  // A fresh beamformer steered at the word's direction. The running beam in ProcessFrames uses
  // this same object, so it keeps this steering afterwards.
  pBf->Steer(direction[0], direction[1], 1);
  float* beam = nullptr;
  int count = 0;
  pBf->Process(ppScratch.get(), span, beam, count);
  // ZAudBuff_S::Reset clears the flag as well, so it is saved here and put back.
  const unsigned char flag = pBeam->bFlag;
  pBeam->Reset();
  pBeam->bFlag = flag;
  pBeam->PutBuff(beam, count);
  // 6. Silence shield.
  const int stored = bShieldFull ? nShieldSize : nShieldPos;
  if (stored > 0) {
    float sum = 0.0f;
    for (int i = 0; i < stored; ++i) sum += fShield[i];
    *silShield = sum / stored;
  } else {
    *silShield = pVad->getenergy_Threshold();
  }
  // 7.
  z_log(kLogInfo, "--------------Second BF: %s", pBf->GetSlInfo());
  return 0;
}

int ZVbvMem::my_getdata_callback(int from, int to, float* dst) {
  // Frame positions are converted to samples back in the same way as in my_dosecsl_callback.
  const int left = pVt->GetLeftPos();
  pBeam->GetBuff(dst, left + from * nFrmShift, left + to * nFrmShift);
  return 0;
}

bool ZVbvMem::my_checkdirty_callback(float* direction) { return CheckDirty(direction[0]); }

bool ZVbvMem::CheckDirty(float azimuth) {
  const int d = DegreeChange(azimuth);
  z_log(kLogInfo, "Dirty Check %d", d);
  return pDirty->check(ZDirty::getIndexByDegree(d));
}

// The result rounds to the nearest degree for positive values and toward zero for negative ones.
// For x = 1.5 * pi it gives 90.5, which truncates to 90; for x = pi it gives 0.
int ZVbvMem::DegreeChange(float x) {
  const float pi = 3.1415937f;
  int n = static_cast<int>((x - pi) * 180.0f / pi + 0.5f);
  while (n < 0) n += 360;
  while (n > 360) n -= 360;
  return n;
}

void ZVbvMem::SetSilShield(float v) {
  // A ring of nShieldSize entries; bShieldFull turns on the first time the last slot is written
  // and stays on.
  fShield[nShieldPos] = v;
  if (nShieldPos + 1 == nShieldSize) bShieldFull = 1;
  nShieldPos = (nShieldPos + 1) % nShieldSize;
}

}  // namespace __kestrel4__
