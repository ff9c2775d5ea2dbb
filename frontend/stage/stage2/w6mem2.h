// Stage 2: from stage 1's channels to wake, sleep and request events. Per
// block: split the channels, check the microphones once, beam, run the wake
// pipeline (re-steering the beam to a wake-word talker and re-beaming from
// 200 ms before the word), find speech on the beam, encode it, and append
// events with their payloads to the instance's list.
#ifndef PLOVER_STAGE_STAGE2_W6MEM2_H
#define PLOVER_STAGE_STAGE2_W6MEM2_H

#include <cstdint>
#include <string>

#include "frontend/config/w6_sto.h"
#include "frontend/stage/common/w6_slots.h"
#include "frontend/stage/common/w6mem_bf.h"
#include "frontend/stage/common/w6mem_i.h"
#include "frontend/stage/stage2/w6mem_cod.h"
#include "frontend/stage/stage2/w6mem_vad2.h"
#include "frontend/stage/stage2/w6mem_vbv3.h"
#include "include/plover.h"

class w6mem2 {
 public:
  // Builds the components over the store (not owned; it must outlive the
  // instance). Check ok() afterwards: without a wake pipeline the instance is
  // not usable.
  explicit w6mem2(w6sto2* store);
  ~w6mem2();
  w6mem2(const w6mem2&) = delete;
  w6mem2& operator=(const w6mem2&) = delete;

  bool ok() const { return pVbv != nullptr && pVbv->ok(); }

  // One block of interleaved floats with the five switches (each on only
  // when it equals 1). Samples short of a whole 10-ms frame are kept and
  // processed in front of the next block. Returns 0.
  int ProcessData(const char* bytes, int count, int aec, int awake, int sleep, int asr, int hotword);
  // The events of the last block (logged); they belong to the instance.
  int GetMsgLst(w6ad_msg_block*** msgs, int* count);
  int Reset();
  int Steer(float azimuth, float elevation) { return pBf->steer(azimuth, elevation, 1); }
  int GetEnergyLastFrame() { return pVbv->GetEn_LastFrm(); }
  int GetEnergyThreshold() { return pVbv->GetEn_Shield(); }

  w6sto2* pSto;
  int nSlot;
  w6mem_i* pIn = nullptr;
  w6mem_vbv3* pVbv = nullptr;
  w6mem_vad2* pVad = nullptr;
  w6mem_bf* pBf = nullptr;
  w6mem_cod* pCod = nullptr;
  bool check_pending = true;
  bool asr_req = false;
  bool speech_on = false;
  bool utt_open = false;
  bool utt_cancel = false;
  bool wake_utt = false;
  int nMsg = 0;
  int nMsgCap = 1000;
  w6ad_msg_block** ppMsg = nullptr;
  int nFrame = 160;
  int64_t nStatusSamples = 0;
  int nLastFlags[4] = {-1, -1, -1, -1};  // aec, awake, sleep, asr
  int asr_logged = 0;
  w6_slots recent;  // the beam microphones' audio before a wake word
  w6_slots carry;   // samples short of a whole frame, for the next block
  int nCarry = 0;
  w6_slots joined;  // carry followed by a block
  std::string debugDir;  // "/data/debug", or PLOVER_DEBUG_DIR when set

 private:
  void FreeMsgs();
  void AddMsg(int code, const void* data, int len);
  void AddText(int code);
  void AddAudio(int code);
  void ResetAsr();
  void CheckMics(float* const* slots);
  void BuildBeamAndPipeline();
  void StatusLine(int n, int aec, int awake, int sleep, int asr);
  void PrintMsgInfo(const w6ad_msg_block* m);
  int ProcessFrames(float* const* slots, int n, bool aec1, bool awake1, bool sleep1, bool asr1, bool hot1);
};

#endif
