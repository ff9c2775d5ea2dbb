// The six components of the multi-channel wake pipeline. Each wraps
// one engine and adapts it to planar float channels at 16 kHz: the localiser
// (ZSl), the kit's beamformer (ZBf) and noise suppressor (ZNs), the
// voice-activity detector on one channel (ZVad), the wake-word engine (ZVt)
// and the memory of directions from which speech that is no command keeps
// coming (ZDirty). All run on the caller's thread; each owns what it
// allocates. Channel selection is by a z_mic_info list of channel indices:
// every component keeps its own copy, except ZNs, which keeps the caller's.
//
// Block lengths: ZBf::Process and ZVad::Process take whole 160-sample
// frames only (the pipeline holds back a remainder, see ZVbvMem::Process);
// ZNs processes the whole frames of a block and ZVt buffers any count.
#ifndef KESTREL_VBV_VBV_PARTS_H
#define KESTREL_VBV_VBV_PARTS_H

#include <cstdint>

#include "engine/core/array.h"
#include "include/kestrel.h"

namespace __kestrel4__ {

// Localiser over the listed channels (w6_sl_*).
class ZSl {
 public:
  // positions: 3 per channel; delays: one per channel (seconds, the
  // channel's sampling delay: its samples lead by it, see w6_sl_create), or
  // null. Copies the list, the listed positions and all `channels` delays.
  ZSl(int channels, const float* positions, const float* delays, const z_mic_info* list);
  ~ZSl();
  ZSl(const ZSl&) = delete;
  ZSl& operator=(const ZSl&) = delete;

  // Feeds n samples of the listed channels (channels indexed by channel
  // number). Returns 0.
  int PutData(float** channels, int n);
  // Direction of the span from `from` to `to` samples back: out[0]
  // azimuth, out[1] elevation (radians, the localiser's convention: a
  // talker at A is reported at A + pi). Returns 0.
  int GetSl(int from, int to, float* out);
  // A new localiser from the stored geometry: all history is lost.
  int Reset();

  int nChannel;
  float* pPos;        // 3 per listed channel, list order
  float* pDelay;      // one per channel, channel order; null when none
  float* pListDelay;  // the listed channels' delays (list order), null when none
  z_mic_info* pList;
  int64_t hSl;
  float** ppData;  // one pointer per listed channel
};

// The kit's beamformer over the listed channels, steered in the localiser's
// convention.
class ZBf {
 public:
  // positions: 3 per channel; delays: one per channel (seconds, sampling
  // delays as for ZSl), or null for none.
  ZBf(int channels, const float* positions, const float* delays, const z_mic_info* list);
  ~ZBf();
  ZBf(const ZBf&) = delete;
  ZBf& operator=(const ZBf&) = delete;

  // Stores both angles (azimuth as the localiser reports it); with apply > 0
  // the kit looks at azimuth + pi from the next frame on. Returns 0.
  int Steer(float azimuth, float elevation, int apply);
  // A new kit beamformer with the stored geometry, steering cleared
  // (Steer(0, 0, 1)). Returns 0.
  int Reset();
  // Beamforms n samples (n a multiple of 160) of the listed channels; out
  // points at the instance's buffer (valid until the next call), outCount =
  // n. Returns 0.
  int Process(float** channels, int n, float*& out, int& outCount);
  // "%5f %5f": azimuth in whole degrees (0 .. 359, pi subtracted) and the
  // elevation in degrees. The text belongs to the instance.
  const char* GetSlInfo();

  int nChannel;
  int nFrmLen;  // 160
  float fAzimuth;
  float fElevation;
  z_mic_info* pList;
  float* pPos;    // 3 per listed channel
  float* pDelay;  // one per listed channel (zeros when none were given)
  float* pIn;     // 160 x listed channels, planar
  int nOutCap;
  ZAr1 pOut;
  int64_t hBf;
  char szSlInfo[64];

 private:
  void Create();
};

// One kit noise suppressor per listed channel.
class ZNs {
 public:
  // Keeps the caller's list (not copied): it must outlive the suppressor.
  ZNs(int channels, const z_mic_info* list, int mode);
  virtual ~ZNs();
  ZNs(const ZNs&) = delete;
  ZNs& operator=(const ZNs&) = delete;

  // Suppresses every whole frame of the listed channels; out = the output
  // rows indexed by channel number (unlisted rows and samples after the
  // last whole frame are left as they were), outRows = n. Returns 0.
  int Process(const float** channels, int n, float**& out, int& outRows);

  int nChannel;
  const z_mic_info* pList;
  int nFrmLen;       // 160
  int64_t* pHandle;  // one per listed channel
  int nCap;          // samples per output row
  ZAr2 ppOut;       // nChannel x nCap
};

// Voice activity on one channel, with the position of the utterance that
// ended.
class ZVad {
 public:
  ZVad();
  ~ZVad();
  ZVad(const ZVad&) = delete;
  ZVad& operator=(const ZVad&) = delete;

  // Appends n samples to the pending samples (grows to 2 * (pending + n)).
  int AddInData(const float* samples, int n);
  // Feeds the whole frames of the pending samples and the block; returns 1
  // when an utterance ended in this block (the frames after its end stay
  // pending), else 0. After a 1, the next call restarts the detector first.
  // `free` marks the utterance (it may free its direction).
  int Process(const float* samples, int n, bool free);
  // Samples back from the newest sample given to the start and the end of
  // the utterance that ended. Returns 0.
  int GetVadFrmPos(int& startBack, int& endBack) const;
  float getenergy_Lastframe() const;
  float getenergy_Threshold() const;

  int nFrmLen;  // 160
  int nPending;
  int nPendCap;
  ZAr1 pPending;
  int hVad;
  int bStarted;
  int nFrmCount;   // frames fed since the last restart
  int nStartOff;   // frames back (from the last frame fed) to the utterance's start
  int nEndOff;     // ... and to its end
  unsigned char bFree;
  unsigned char bEnded;
};

// The wake-word engine on the listed channels, fed whole 1920-sample chunks.
class ZVt {
 public:
  explicit ZVt(const z_mic_info* list);
  ~ZVt();
  ZVt(const ZVt&) = delete;
  ZVt& operator=(const ZVt&) = delete;

  // Buffers n samples of the listed channels and gives the engine every
  // whole chunk; returns the engine's flags (0 when n is 0).
  int Process(const float** channels, int n, int flags);
  // Samples received and not yet given to the engine.
  int GetLeftPos() const;
  int GetDetWordInfo(const WordInfo** word, const WordDetInfo** info);
  int SetWords(const WordInfo* words, int count);
  int GetWords(const WordInfo** words, int* count);
  int Reset();
  int SetCallback_SecSl(w6_vt_dosecsl_cb cb, void* user);
  int SetCallback_CheckDirty(w6_vt_checkdirty_cb cb, void* user);
  int SetCallback_GetBfData(w6_vt_getdata_cb cb, void* user);

  int64_t hVt;
  z_mic_info* pList;
  int nChunk;     // 1920
  int nFrmLen;    // 160
  int nChunkFrm;  // 12
  ZAr2 ppBuf;  // listed channels x nCap
  int nBuffered;
  int nCap;
};

// Memory of directions (72 sectors of 5 degrees) from which utterances that
// were no command keep coming. Times are whole seconds read through one
// clock: the process clock (time()) unless a test injects its own.
class ZDirty {
 public:
  typedef int64_t (*Clock)(void* user);
  static constexpr int kSectors = 72;

  struct Sector {
    uint32_t hits;
    int64_t lastCheck;
    int64_t lastDirty;
    int64_t freeUntil;
  };

  ZDirty(bool enabled, unsigned minHits, int window, int gap, int hold);

  // The clock that every later call reads; null restores the process
  // clock.
  void SetClock(Clock clock, void* user);
  int64_t Now() const;

  static int getIndexByDegree(int degrees);
  // true accepts the direction (and frees its neighbourhood), false: dirty.
  bool check(int sector);
  void dirty(int sector);
  void dirty2(int sector);  // the 9-sector neighbourhood
  void setFree(int sector);
  void setFree2(int sector);  // the 9-sector neighbourhood
  void reset();

  Sector stSector[kSectors];
  unsigned nMinHits;
  int nWindow;
  int nGap;
  int nHold;
  unsigned char bEnabled;

 private:
  Clock fnClock;
  void* pClockUser;
};

}  // namespace __kestrel4__

#endif
