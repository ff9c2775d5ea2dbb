/*
 * Adapts the pipeline's channel lists to the signal libraries. Each part copies the geometry of
 * the listed channels in list order and picks its inputs from the full channel table by the list's
 * ids. ZSl, ZBf and ZVt hold library handles, which their Reset recreates or resets, and ZNs holds
 * one suppressor handle per listed channel. ZVad turns a frame-based voice detector into start and
 * end positions in samples back from the newest input. ZDirty keeps hit counts and times for each
 * direction sector on a replaceable clock and decides whether a direction is accepted.
 */
#include "engine/vbv/vbv_parts.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/core/grow.h"
#include "engine/core/log.h"
#include "ext/w6ssp.h"
#include "ext/wren.h"

namespace __kestrel4__ {

namespace {

// Used by GetSlInfo to turn the localiser's mirrored azimuth into degrees.
constexpr float kPiPipeline = 3.1415937f;   // the pipeline's degree conversions
// Added to the azimuth as the beamformer's extra steering angle, following the localiser's
// azimuth-plus-pi convention.
constexpr float kPiSteer = 3.1415925f;  // the beamformer's look direction

// Returns null for a null source or a non-positive count, which lets callers treat "no delays" as
// a null pointer.
float* CopyFloats(const float* src, int n) {
  if (src == nullptr || n <= 0) return nullptr;
  float* d = static_cast<float*>(z_new_ar1(sizeof(float), n));
  if (d != nullptr) std::memcpy(d, src, sizeof(float) * n);
  return d;
}

// Positions (3 each) and delays (1 each, zero when none) of the listed
// channels, in list order.
float* ListedPositions(const float* positions, const z_mic_info* list) {
  // Entry i is the position of channel ids[i], which puts the geometry in the same order as the
  // rows each part feeds to its library.
  float* p = static_cast<float*>(z_new_ar1(sizeof(float), 3 * static_cast<size_t>(list->num)));
  for (int i = 0; p != nullptr && i < list->num; ++i) std::memcpy(p + 3 * i, positions + 3 * list->ids[i], sizeof(float) * 3);
  return p;
}

float* ListedDelays(const float* delays, const z_mic_info* list) {
  float* d = static_cast<float*>(z_new_ar1(sizeof(float), list->num));
  for (int i = 0; d != nullptr && delays != nullptr && i < list->num; ++i) d[i] = delays[list->ids[i]];
  return d;
}

}  // namespace

// ---------------------------------------------------------------- ZSl

ZSl::ZSl(int channels, const float* positions, const float* delays, const z_mic_info* list)
    : nChannel(channels),
      pPos(nullptr),
      pDelay(CopyFloats(delays, channels)),
      pListDelay(nullptr),
      pList(z_copymicinfo(list)),
      hSl(0),
      ppData(nullptr) {
  // Built from the list copy held by this object, so it does not depend on the store's list
  // staying unchanged.
  pPos = ListedPositions(positions, pList);
  // The localiser is given the listed channels' delays in list order (the
  // order of its positions and of its input channels).
  if (pDelay != nullptr) pListDelay = ListedDelays(pDelay, pList);
  ppData = static_cast<float**>(z_new_ar1(sizeof(float*), pList->num));
  // With no delays given, pListDelay stays null and the localiser gets null delays. A zero hSl is
  // what ZVbvMem::Valid rejects.
  hSl = w6_sl_create(pList->num, pPos, pListDelay);
}

ZSl::~ZSl() {
  w6_sl_free(hSl);
  std::free(ppData);
  std::free(pListDelay);
  std::free(pDelay);
  std::free(pPos);
  z_free_micinfo(pList);
}

// channels is the full table indexed by absolute channel number, such as ZNs's output, and only
// the listed rows are passed on.
int ZSl::PutData(float** channels, int n) {
  for (int i = 0; i < pList->num; ++i) ppData[i] = channels[pList->ids[i]];
  w6_sl_put_data(hSl, ppData, n);
  return 0;
}

int ZSl::GetSl(int from, int to, float* out) {
  // The output starts at (0, 0) before the library query fills it.
  out[0] = out[1] = 0.0f;
  w6_sl_get_candidate(hSl, from, to, out, 0);
  return 0;
}

// Recreating the handle with the same geometry drops the localiser's frame buffer and its history.
int ZSl::Reset() {
  w6_sl_free(hSl);
  hSl = w6_sl_create(pList->num, pPos, pListDelay);
  return 0;
}

// ---------------------------------------------------------------- ZBf

ZBf::ZBf(int channels, const float* positions, const float* delays, const z_mic_info* list)
    : nChannel(channels),
      nFrmLen(160),
      fAzimuth(0.0f),
      fElevation(0.0f),
      pList(z_copymicinfo(list)),
      pPos(nullptr),
      pDelay(nullptr),
      pIn(nullptr),
      nOutCap(16000),
      hBf(0) {
  szSlInfo[0] = '\0';
  pPos = ListedPositions(positions, pList);
  pDelay = ListedDelays(delays, pList);
  // One frame of every listed channel, stored channel after channel: nFrmLen floats per channel.
  pIn = static_cast<float*>(z_new_ar1(sizeof(float), static_cast<size_t>(nFrmLen) * pList->num));
  pOut.reset(static_cast<float*>(z_new_ar1(sizeof(float), nOutCap)));
  Create();
}

ZBf::~ZBf() {
  w6ssp_bf_free(hBf);
  std::free(pIn);
  std::free(pDelay);
  std::free(pPos);
  z_free_micinfo(pList);
}

// A new or recreated beamformer always starts steered at azimuth 0 and elevation 0.
void ZBf::Create() {
  hBf = w6ssp_bf_create(pPos, pList->num);
  w6ssp_bf_init(hBf, 10, 16000);
  w6ssp_bf_set_mic_delays(hBf, pDelay, pList->num);
  fAzimuth = fElevation = 0.0f;
  Steer(0.0f, 0.0f, 1);
}

// The direction is always recorded, but it is applied only when apply is positive. GetSlInfo
// reports the recorded values either way.
int ZBf::Steer(float azimuth, float elevation, int apply) {
  fAzimuth = azimuth;
  fElevation = elevation;
  if (apply > 0) w6ssp_bf_steer(hBf, azimuth, elevation, azimuth + kPiSteer, 0);
  return 0;
}

// A full recreate, not a state reset. my_dosecsl_callback relies on this to beamform a word from a
// clean state.
int ZBf::Reset() {
  w6ssp_bf_free(hBf);
  Create();
  return 0;
}

int ZBf::Process(float** channels, int n, float*& out, int& outCount) {
  // The output buffer only needs to hold n samples. Its old content is not kept, since every frame
  // overwrites its own slice.
  if (z_grow(pOut, nOutCap, n, [](int cap) {
        return ZAr1(static_cast<float*>(z_new_ar1(sizeof(float), static_cast<size_t>(cap))));
      }) < 0) {
    z_log(kLogError, "Error in ZBf: no memory for %d samples", z_grow_double(n));
    out = pOut.get();
    outCount = 0;
    return 0;
  }
  const int count = pList->num;
  // Only whole 160-sample frames are beamformed; any shorter tail is left out of outCount.
  const int frames = n / nFrmLen;
  for (int f = 0; f < frames; ++f) {
    const int at = f * nFrmLen;
    for (int i = 0; i < count; ++i) std::memcpy(pIn + i * nFrmLen, channels[pList->ids[i]] + at, sizeof(float) * nFrmLen);
    // Each frame's output goes to the frame's own offset, so output sample k belongs to input
    // sample k.
    w6ssp_bf_process(hBf, pIn, nFrmLen * count, count, pOut.get() + at);
  }
  out = pOut.get();
  outCount = frames * nFrmLen;
  return 0;
}

const char* ZBf::GetSlInfo() {
  // The same conversion as ZVbvMem::DegreeChange, but with +0.1 before truncation and a range of 0
  // to 359. An azimuth of 1.5 * pi reports 90. The elevation is converted without any offset.
  int az = static_cast<int>((fAzimuth - kPiPipeline) * 180.0f / kPiPipeline + 0.1f);
  while (az < 0) az += 360;
  while (az > 359) az -= 360;
  const float el = fElevation * 180.0f / kPiPipeline;
  std::snprintf(szSlInfo, sizeof(szSlInfo), "%5f %5f", static_cast<double>(az), static_cast<double>(el));
  return szSlInfo;
}

// ---------------------------------------------------------------- ZNs

ZNs::ZNs(int channels, const z_mic_info* list, int mode)
    : nChannel(channels), pList(list), nFrmLen(160), pHandle(nullptr), nCap(1600) {
  // pList is borrowed from the store and neither copied nor freed, so the store's list must
  // outlive this object.
  pHandle = static_cast<int64_t*>(z_new_ar1(sizeof(int64_t), pList->num));
  for (int i = 0; pHandle != nullptr && i < pList->num; ++i) {
    pHandle[i] = w6ssp_ns_create();
    w6ssp_ns_init(pHandle[i], 16000);
    w6ssp_ns_set_mode(pHandle[i], mode);
  }
  // The rows cover every channel, not just the listed ones, so they can be indexed by absolute
  // channel number; unlisted rows are never written.
  ppOut.reset(reinterpret_cast<float**>(z_new_ar2(sizeof(float), nChannel, nCap)));
}

ZNs::~ZNs() {
  for (int i = 0; pHandle != nullptr && i < pList->num; ++i) w6ssp_ns_free(pHandle[i]);
  std::free(pHandle);
}

int ZNs::Process(const float** channels, int n, float**& out, int& outRows) {
  const int rows = nChannel;
  if (z_grow(ppOut, nCap, n, [rows](int cap) {
        return ZAr2(reinterpret_cast<float**>(z_new_ar2(sizeof(float), rows, static_cast<size_t>(cap))));
      }) < 0) {
    z_log(kLogError, "Error in ZNs: no memory for %d samples", z_grow_double(n));
    // If the buffer cannot grow, only the first nCap samples are suppressed. outRows receives that
    // sample count per channel, not a row count.
    n = nCap;
  }
  const int frames = n / nFrmLen;
  for (int i = 0; i < pList->num; ++i) {
    const int c = pList->ids[i];
    // Input and output are both indexed by the channel's absolute number, which ZSl::PutData
    // depends on.
    for (int f = 0; f < frames; ++f) w6ssp_ns_process(pHandle[i], channels[c] + f * nFrmLen, ppOut[c] + f * nFrmLen);
  }
  out = ppOut.get();
  outRows = n;
  return 0;
}

// ---------------------------------------------------------------- ZVad

ZVad::ZVad()
    : nFrmLen(160),
      nPending(0),
      nPendCap(80000),
      pPending(static_cast<float*>(z_new_ar1(sizeof(float), 80000))),
      hVad(VD_NewVad(1)),
      bStarted(0),
      nFrmCount(0),
      nStartOff(0),
      nEndOff(0),
      bFree(0),
      bEnded(0) {
  const int longest = 1000;
  VD_SetVadParam(hVad, 7, &longest);
}

ZVad::~ZVad() {
  VD_DelVad(hVad);
}

int ZVad::AddInData(const float* samples, int n) {
  if (n <= 0) return 0;
  const int kept = nPending;
  // The samples already pending are copied into the grown buffer before the new ones are appended.
  // On failure the pending buffer is left as it was, and 1 is returned.
  if (z_grow(pPending, nPendCap, nPending + n, z_grow_double(nPending + n),
             [](int cap) { return ZAr1(static_cast<float*>(z_new_ar1(sizeof(float), static_cast<size_t>(cap)))); },
             [kept](const ZAr1& old, ZAr1& grown) {
               if (kept > 0) std::memcpy(grown.get(), old.get(), sizeof(float) * kept);
             }) < 0) {
    z_log(kLogError, "Error in ZVad: no memory for %d samples", z_grow_double(nPending + n));
    return 1;
  }
  std::memcpy(pPending.get() + nPending, samples, sizeof(float) * n);
  nPending += n;
  return 0;
}

int ZVad::Process(const float* samples, int n, bool free) {
  // The restart is deferred to the call after the end, so that GetVadFrmPos can still read the
  // previous utterance's offsets between the two calls.
  if (bEnded) {
    bFree = 0;
    bStarted = 0;
    nFrmCount = 0;
    nStartOff = nEndOff = 0;
    VD_RestartVad(hVad);
    bEnded = 0;
  }
  AddInData(samples, n);
  const int F = nPending / nFrmLen;
  nPending = 0;  // a remainder short of a frame is dropped (callers pass whole frames)
  for (int f = 0; f < F; ++f) {
    const float* frame = pPending.get() + f * nFrmLen;
    ++nFrmCount;
    // Before a start is reported, frames only go to the detector. Once started, a true free marks
    // the utterance as freed.
    if (!bStarted) {
      VD_InputFloatWave(hVad, frame, nFrmLen, 0, 0);
      if (VD_GetVoiceStartFrame(hVad) >= 0) bStarted = 1;
      continue;
    }
    if (free) bFree = 1;
    VD_InputFloatWave(hVad, frame, nFrmLen, 0, 0);
    const int d = VD_GetVoiceStopFrame(hVad);
    if (d > 0) {
      // Worked case: with 300 frames fed and a reported stop frame of 280, nEndOff is 20. With 100
      // voice frames, nStartOff is 120.
      nEndOff = nFrmCount - d > 0 ? nFrmCount - d : 0;
      nStartOff = nEndOff + VD_GetVoiceFrameNum(hVad);
      bEnded = 1;
      // The frames after the end wait for the next call (after the restart).
      nPending = (F - 1 - f) * nFrmLen;
      // The frames after the end are moved to the front, where the next call's restart finds them
      // ahead of its new samples.
      if (nPending > 0) std::memmove(pPending.get(), pPending.get() + (f + 1) * nFrmLen, sizeof(float) * nPending);
      return 1;
    }
  }
  return 0;
}

int ZVad::GetVadFrmPos(int& startBack, int& endBack) const {
  // The nPending carried samples are newer than the detector's last frame and already sit in the
  // localiser's history, so they are added to both offsets.
  startBack = nPending + nStartOff * nFrmLen;
  endBack = nPending + nEndOff * nFrmLen;
  return 0;
}

float ZVad::getenergy_Lastframe() const { return VD_GetLastFrameEnergy(hVad); }

float ZVad::getenergy_Threshold() const { return VD_GetThresholdEnergy(hVad); }

// ---------------------------------------------------------------- ZVt

ZVt::ZVt(const z_mic_info* list)
    : hVt(0), pList(z_copymicinfo(list)), nChunk(1920), nFrmLen(160), nChunkFrm(12), nBuffered(0), nCap(19200) {
  hVt = w6_vt_create(pList->num);
  ppBuf.reset(reinterpret_cast<float**>(z_new_ar2(sizeof(float), pList->num, nCap)));
}

ZVt::~ZVt() {
  w6_vt_free(hVt);
  z_free_micinfo(pList);
}

int ZVt::Process(const float** channels, int n, int flags) {
  if (n <= 0) return 0;
  const int rows = pList->num;
  // Whole chunks were already passed to the engine by an earlier call, so only the remainder after
  // them is kept and moved to the front.
  if (nBuffered >= nChunk) {
    const int r = nBuffered % nChunk;
    if (r > 0) {
      for (int i = 0; i < rows; ++i) std::memmove(ppBuf[i], ppBuf[i] + (nBuffered - r), sizeof(float) * r);
    }
    nBuffered = r;
  }
  const int kept = nBuffered;
  if (z_grow(ppBuf, nCap, nBuffered + n, z_grow_double(nBuffered + n),
             [rows](int cap) {
               return ZAr2(reinterpret_cast<float**>(z_new_ar2(sizeof(float), rows, static_cast<size_t>(cap))));
             },
             [rows, kept](const ZAr2& old, ZAr2& grown) {
               for (int i = 0; i < rows; ++i) std::memcpy(grown[i], old[i], sizeof(float) * kept);
             }) < 0) {
    z_log(kLogError, "Error in ZVt: no memory for %d samples per channel", z_grow_double(nBuffered + n));
    return 0;
  }
  for (int i = 0; i < rows; ++i) std::memcpy(ppBuf[i] + nBuffered, channels[pList->ids[i]], sizeof(float) * n);
  nBuffered += n;
  // Worked case: with 1600 samples buffered and 480 more added, nBuffered is 2080 and the engine
  // gets 1920. GetLeftPos then returns 160, both during the engine's callbacks and after them.
  return w6_vt_process(hVt, const_cast<const float**>(ppBuf.get()), nChunk * (nBuffered / nChunk), flags);
}

int ZVt::GetLeftPos() const { return nBuffered % nChunk; }

int ZVt::GetDetWordInfo(const WordInfo** word, const WordDetInfo** info) {
  // The engine is given the remainder after its last chunk in frames.
  return w6_vt_getdetwordinfo(hVt, word, info, GetLeftPos() / nFrmLen);
}

int ZVt::SetWords(const WordInfo* words, int count) { return w6_vt_setwords(hVt, words, count); }
int ZVt::GetWords(const WordInfo** words, int* count) { return w6_vt_getwords(hVt, words, count); }
int ZVt::Reset() { return w6_vt_reset(hVt); }
int ZVt::SetCallback_SecSl(w6_vt_dosecsl_cb cb, void* user) { return w6_vt_set_dosecsl_cb(hVt, cb, user); }
int ZVt::SetCallback_CheckDirty(w6_vt_checkdirty_cb cb, void* user) { return w6_vt_set_checkdirty_cb(hVt, cb, user); }
int ZVt::SetCallback_GetBfData(w6_vt_getdata_cb cb, void* user) { return w6_vt_set_getdata_cb(hVt, cb, user); }

// ---------------------------------------------------------------- ZDirty

namespace {

// The default clock is std::time, so the window, gap and hold are counted in its units.
int64_t ProcessClock(void*) { return static_cast<int64_t>(std::time(nullptr)); }

// Folds negative values as well: -1 becomes kSectors - 1, which lets the nine-sector spans wrap
// round the circle.
int Wrap(int sector) { return ((sector % ZDirty::kSectors) + ZDirty::kSectors) % ZDirty::kSectors; }

}  // namespace

ZDirty::ZDirty(bool enabled, unsigned minHits, int window, int gap, int hold)
    : nMinHits(minHits), nWindow(window), nGap(gap), nHold(hold), bEnabled(enabled ? 1 : 0), fnClock(ProcessClock), pClockUser(nullptr) {
  // Every sector starts with no hits, no hold and zero times.
  std::memset(stSector, 0, sizeof(stSector));
}

void ZDirty::SetClock(Clock clock, void* user) {
  // A null clock restores the default and drops the user pointer.
  fnClock = clock != nullptr ? clock : ProcessClock;
  pClockUser = clock != nullptr ? user : nullptr;
}

int64_t ZDirty::Now() const { return fnClock(pClockUser); }

int ZDirty::getIndexByDegree(int degrees) {
  // Sectors are 5 degrees wide; an index past the last sector folds to 0.
  const int i = degrees / 5;
  return i > kSectors - 1 ? 0 : i;
}

void ZDirty::setFree(int i) {
  if (i < 0 || i >= kSectors) return;
  Sector& s = stSector[i];
  s.hits = 0;
  s.lastCheck = 0;
  s.lastDirty = 0;
  // A sector with no hold gets nHold from now. A held sector gains nHold more, but only while its
  // hold ends before now plus 5 * nHold. With nHold 20 and now 100, a first call gives 120 and a
  // call at 105 gives 140.
  const int64_t now = Now();
  if (now >= s.freeUntil) {
    s.freeUntil = now + nHold;
  } else if (s.freeUntil < now + 5 * static_cast<int64_t>(nHold)) {
    s.freeUntil += nHold;
  }
}

void ZDirty::setFree2(int c) {
  for (int k = c - 4; k <= c + 4; ++k) setFree(Wrap(k));
}

void ZDirty::reset() {
  for (int i = 0; i < kSectors; ++i) setFree(i);
}

void ZDirty::dirty(int i) {
  if (i < 0 || i >= kSectors) return;
  const int64_t now = Now();
  // A hit after a pause of nWindow or more first runs setFree. That zeroes the count and also
  // starts or extends the free hold.
  if (now - stSector[i].lastDirty >= nWindow) setFree(i);
  stSector[i].hits += 1;
  stSector[i].lastDirty = now;
}

void ZDirty::dirty2(int c) {
  for (int k = c - 4; k <= c + 4; ++k) dirty(Wrap(k));
}

bool ZDirty::check(int i) {
  if (!bEnabled) return true;
  if (i < 0 || i >= kSectors) return false;
  const int64_t now = Now();
  const Sector& s = stSector[i];
  // Accepts when the sector is held free, has fewer than nMinHits hits, has had no hit within
  // nWindow, or was rejected less than nGap ago. Any acceptance here also frees the nine sectors
  // around it.
  if (now < s.freeUntil || s.hits < nMinHits || now - s.lastDirty >= nWindow || now - s.lastCheck < nGap) {
    setFree2(i);
    return true;
  }
  // A rejection stamps lastCheck on all nine sectors, so a check within nGap of it is accepted.
  for (int k = i - 4; k <= i + 4; ++k) stSector[Wrap(k)].lastCheck = now;
  return false;
}

}  // namespace __kestrel4__
