// One wake-word engine instance: turns blocks of multi-channel float audio
// into per-word detection results. Per call: filter-bank frames -> feature
// filters -> batched network evaluation -> one detector per configured word.
#ifndef KESTREL_VT_VT_MEM_H
#define KESTREL_VT_VT_MEM_H

#include <memory>
#include <vector>

#include "engine/core/buffers.h"
#include "engine/feature/fea2.h"
#include "engine/feature/filter.h"
#include "engine/feature/wake_chain.h"
#include "engine/nnet/nnet_memory.h"
#include "engine/vt/det.h"
#include "engine/vt/vt_sto.h"
#include "engine/vt/word.h"
#include "include/kestrel.h"

namespace __kestrel4__ {

class ZVtMem {
 public:
  ZVtMem(ZVtSto* sto, int channels);
  ~ZVtMem();
  ZVtMem(const ZVtMem&) = delete;
  ZVtMem& operator=(const ZVtMem&) = delete;

  int SetWords(const WordInfo* words, int n);
  int GetWords(const WordInfo** words, int* n);
  int Detect(const float** channels, int n, int flags);
  int GetDetWordInfo(const WordInfo** word, const WordDetInfo** info, int pendingFrames);
  int Reset();
  float GetBestScore(const float** channels, int n);
  int SetDoSecSlCallback(w6_vt_dosecsl_cb fn, void* user);
  int SetCheckDirtyCallback(w6_vt_checkdirty_cb fn, void* user);
  int SetGetDataCallback(w6_vt_getdata_cb fn, void* user);

  // True when `channels` points at one sample array per input channel.
  bool HasChannels(const float** channels) const;

  int CheckWordsChanged();
  // The feature rows of a call (m of them), ready for the network.
  ZMat* GetFeatures(const float** channels, int n, int& m);

  w6_vt_dosecsl_cb fnDoSecSl;
  void* pDoSecSlUser;
  w6_vt_checkdirty_cb fnCheckDirty;
  void* pCheckDirtyUser;
  w6_vt_getdata_cb fnGetData;
  void* pGetDataUser;
  std::vector<ZFilter*> vecFilter;
  ZFea2* pFea;
  ZVtSto* pSto;
  Nnet_Memory_Batch* pNnetMem;
  bool bWordsChanged;
  // The current list: what w6_vt_getwords returns.
  int nWordNum;
  WordInfo* pWordInfo;
  std::vector<ZVtWord*> vecWord;
  // The list the detectors were built from; it differs from the current list
  // while a replacement waits for the active detection to finish, and stays
  // alive until the detectors are rebuilt.
  WordInfo* pDetWordInfo;
  std::vector<ZVtWord*> vecDetWord;
  int nDetNum;
  int* pDetResult;
  ZVtDet** ppDet;
  int nActiveDet;
  int nChannels;
  // Rings of network output rows (the largest call's) and of channel-0
  // samples (10 s); a call longer than they were made for grows them.
  std::unique_ptr<ZMatBuff> pOutBuff;
  std::unique_ptr<ZVecBuff> pAudBuff;
  // The output ring's rows a call writes, in order (the network writes its
  // rows there directly, each repeated row once), and the row each frame
  // reads; as many as the ring holds.
  std::vector<float*> vecOutRows;
  std::vector<int> vecOutSource;
  // Not-a-number or infinite samples would poison the features and every
  // score after them: a call that holds any is read from a copy with those
  // samples at 0 (the copy is made only then; logged once per instance).
  std::vector<std::vector<float>> vecClean;
  std::vector<const float*> vecCleanRows;
  bool bWarnedNonFinite;
  // Samples fed since the instance began (or was reset): log lines name
  // times in seconds of this input.
  long long lFedSamples = 0;

 private:
  void FeedRings(const float** channels, int n, int& m);
  // `channels`, or the cleaned copy when a sample is not finite.
  const float** FiniteChannels(const float** channels, int n);
  void ReleaseDetectors();
};

// For tools that report how strongly a word was heard: the word score at the
// peak of the candidate w6_vt_getdetwordinfo reports for the instance
// `handle`, or -1e20 while no candidate is active.
float z_vt_peak_score(int64_t handle);

}  // namespace __kestrel4__

#endif
