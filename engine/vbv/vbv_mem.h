// The multi-channel wake pipeline: the process-wide store
// (ZVbvSto, held in the exported global pVbvSto) and the instance (ZVbvMem)
// that turns raw microphone channels into wake-word decisions. One Process
// call runs, on the caller's thread: noise suppression, localisation on the
// suppressed channels, the 10-second raw ring, beamforming while a word is
// being confirmed, voice activity (feeding the dirty-direction memory) and
// the wake-word engine, which calls back for the word's direction (the
// pipeline re-beamforms the word towards it), the beamformed audio and the
// direction check.
#ifndef KESTREL_VBV_VBV_MEM_H
#define KESTREL_VBV_VBV_MEM_H

#include <string>

#include "engine/core/array.h"
#include "engine/core/buffers.h"
#include "engine/vbv/vbv_parts.h"
#include "include/kestrel.h"

namespace __kestrel4__ {

class ZVbvSto {
 public:
  // Copies the geometry, builds both lists (0 .. channels - 1), calls
  // w6_vt_sysinit(modelPath, phoPath) and w6ssp_ssp_init().
  ZVbvSto(int channels, const float* positions, const float* delays, const char* modelPath, const char* phoPath);
  // Releases lists and arrays, w6ssp_ssp_exit(), then w6_vt_sysexit().
  ~ZVbvSto();
  ZVbvSto(const ZVbvSto&) = delete;
  ZVbvSto& operator=(const ZVbvSto&) = delete;

  int nChannel;
  float* pPos;    // 3 per channel
  float* pDelay;  // 1 per channel (seconds of sampling delay), zeros when none given
  z_mic_info* pListA;  // the localiser's channels
  z_mic_info* pListB;  // the noise suppressor's, the engine's and the beamformer's
  // Instances living on the store; the last one to go destroys it.
  int nInstances;
};

class ZVbvMem {
 public:
  explicit ZVbvMem(ZVbvSto* sto);
  ~ZVbvMem();
  ZVbvMem(const ZVbvMem&) = delete;
  ZVbvMem& operator=(const ZVbvMem&) = delete;

  // True when every part could be built (an engine without a store or
  // model, a geometry the localiser refuses: no).
  bool Valid() const;

  // Feeds n samples of every channel. Only whole 160-sample frames go
  // through the pipeline: a remainder (fewer than 160 samples per channel)
  // is held and put in front of the next call's samples. Returns the
  // engine's flags of the frames processed in this call (ORed).
  int Process(const float** channels, int n, int flags, bool free);
  // The engine and the beam store (count and flag) start over.
  int Reset();

  static int dosecsl_callback_proxy(int leftFrom, int leftTo, int wordFrom, int wordTo, float* direction, float* silShield,
                                    void* user);
  static int getdata_callback_proxy(int from, int to, float* dst, void* user);
  static bool checkdirty_callback_proxy(void* user, float* direction);
  int my_dosecsl_callback(int leftFrom, int leftTo, int wordFrom, int wordTo, float* direction, float* silShield);
  int my_getdata_callback(int from, int to, float* dst);
  bool my_checkdirty_callback(float* direction);

  // Localiser azimuth (radians) to the talker's whole degrees, 0 .. 360.
  static int DegreeChange(float x);
  void SetSilShield(float v);
  // The direction check for a bare azimuth (radians, localiser's
  // convention): true accepts.
  bool CheckDirty(float azimuth);

  int nChannel;
  int nFrmShift;  // 160
  ZVbvSto* pSto;
  ZAudBuff* pAudBuff;  // raw channels, 10 s
  ZNs* pNs;
  ZSl* pSl;
  ZVt* pVt;
  ZBf* pBf;
  ZAudBuff_S* pBeam;  // bFlag set: every block's beam is appended
  ZVad* pVad;
  ZDirty* pDirty;
  int nScratchCap;   // re-beamforming scratch, samples per channel
  ZAr2 ppScratch;  // nChannel x nScratchCap
  unsigned char bShieldFull;
  int nShieldSize;  // 10
  int nShieldPos;
  float fShield[10];

  // Remainder of the last call that did not fill a frame.
  int nHeld;
  float** ppHeld;  // nChannel x 160 (then the frame assembled from it)
  const float** ppFrame;  // channel pointers handed to the steps

 private:
  int ProcessFrames(const float** channels, int n, int flags, bool free);
};

}  // namespace __kestrel4__

// The pipeline's process-wide store (a ZVbvSto, null when none); exported,
// declared for applications in include/kestrel_vbv.h.
extern KESTREL_API void* pVbvSto;

#endif
