#include "engine/vt/vt_mem.h"

#include <cfloat>
#include <cmath>
#include <climits>
#include <cstring>

#include "engine/core/grow.h"
#include "engine/core/handle.h"
#include "engine/core/log.h"

namespace __kestrel4__ {

namespace {

constexpr int kAudioHistory = 10 * 16000;  // samples of channel 0 kept
// Network output rows kept. The detectors read only the rows of the current
// call (newest first), so the ring needs the largest call's rows, not a
// history: ten network blocks to start with (the rows a 1920-sample call
// brings, with room to spare), grown to a longer call's count. At the
// deployed network's 5191 outputs this is 2.5 MB where a 1000-row history
// took 20.8 MB.
constexpr int kOutputHistory = 10 * ZWakeChain::kNnetBatch * ZWakeChain::kNnetSkip;

void ReleaseList(WordInfo*& records, std::vector<ZVtWord*>& words) {
  for (ZVtWord* w : words) delete w;
  words.clear();
  delete[] records;
  records = nullptr;
}

}  // namespace

ZVtMem::ZVtMem(ZVtSto* sto, int channels)
    : fnDoSecSl(nullptr),
      pDoSecSlUser(nullptr),
      fnCheckDirty(nullptr),
      pCheckDirtyUser(nullptr),
      fnGetData(nullptr),
      pGetDataUser(nullptr),
      pSto(sto),
      bWordsChanged(false),
      nWordNum(0),
      pWordInfo(nullptr),
      pDetWordInfo(nullptr),
      nDetNum(0),
      pDetResult(nullptr),
      ppDet(nullptr),
      nActiveDet(-1),
      nChannels(channels),
      bWarnedNonFinite(false) {
  pFea = new ZFea2(sto->nSampleRate, sto->nBlockFrm, channels);
  for (const ZChainFilter& f : ZWakeChain::kFilters) vecFilter.push_back(MakeChainFilter(f));
  pNnetMem = new Nnet_Memory_Batch(sto->pNnet, ZWakeChain::kNnetBatch, ZWakeChain::kNnetSkip);
  pOutBuff.reset(new ZMatBuff(kOutputHistory, sto->pNnet->outDim));
  vecOutRows.resize(kOutputHistory);
  vecOutSource.resize(kOutputHistory);
  pAudBuff.reset(new ZVecBuff(kAudioHistory));
}

ZVtMem::~ZVtMem() {
  ReleaseDetectors();
  if (pDetWordInfo != pWordInfo) ReleaseList(pDetWordInfo, vecDetWord);
  ReleaseList(pWordInfo, vecWord);
  for (ZFilter* f : vecFilter) delete f;
  delete pFea;
  delete pNnetMem;
}

void ZVtMem::ReleaseDetectors() {
  for (int i = 0; i < nDetNum; ++i) delete ppDet[i];
  delete[] ppDet;
  delete[] pDetResult;
  ppDet = nullptr;
  pDetResult = nullptr;
  nDetNum = 0;
}

int ZVtMem::SetWords(const WordInfo* words, int n) {
  if (n <= 0) return bWordsChanged ? 0 : 1;
  std::vector<ZVtWord*> built = pSto->ParseWordTriPhoLst(words, n);
  if (static_cast<int>(built.size()) != n) {
    for (ZVtWord* w : built) delete w;
    z_log(kLogInfo, "w6_vt_setwords: %d of %d words could be built: the word list is unchanged",
          static_cast<int>(built.size()), n);
    return bWordsChanged ? 0 : 1;
  }
  // A list that was set but never got detectors is dropped right away; the
  // list the running detectors read stays until they are rebuilt.
  if (pWordInfo != pDetWordInfo) ReleaseList(pWordInfo, vecWord);
  pWordInfo = new WordInfo[n];
  std::memcpy(pWordInfo, words, sizeof(WordInfo) * n);
  vecWord = built;
  nWordNum = n;
  bWordsChanged = true;
  return 0;
}

bool ZVtMem::HasChannels(const float** channels) const {
  if (channels == nullptr) return false;
  for (int c = 0; c < nChannels; ++c)
    if (channels[c] == nullptr) return false;
  return true;
}

int ZVtMem::GetWords(const WordInfo** words, int* n) {
  *words = pWordInfo;
  *n = nWordNum;
  return 0;
}

int ZVtMem::CheckWordsChanged() {
  if (!bWordsChanged || nActiveDet != -1) return 0;
  bWordsChanged = false;
  ReleaseDetectors();
  if (pDetWordInfo != pWordInfo) ReleaseList(pDetWordInfo, vecDetWord);
  pDetWordInfo = pWordInfo;
  vecDetWord = vecWord;
  if (nWordNum > 0) {
    nDetNum = nWordNum;
    pDetResult = new int[nDetNum]();
    ppDet = new ZVtDet*[nDetNum];
    for (int i = 0; i < nDetNum; ++i) {
      ppDet[i] = new ZVtDet(vecDetWord[i], pSto->nFrmShift, pSto->nDelayFrm);
      ppDet[i]->SetDoSecSlCallback(fnDoSecSl, pDoSecSlUser);
      ppDet[i]->SetCheckDirtyCallback(fnCheckDirty, pCheckDirtyUser);
      ppDet[i]->SetGetDataCallback(fnGetData, pGetDataUser);
    }
  }
  nActiveDet = -1;
  return 0;
}

ZMat* ZVtMem::GetFeatures(const float** channels, int n, int& m) {
  ZMat* feats = nullptr;
  m = 0;
  pFea->ContinueFb(channels, n, feats, m);
  for (ZFilter* f : vecFilter) {
    if (m <= 0) break;
    f->FilterFea(feats, m, feats, m);
  }
  return m > 0 ? feats : nullptr;
}

namespace {

// True when no sample is infinite or not a number (all exponent bits set).
// Runs of 16 without a branch, so that the compiler checks them side by
// side: every call scans every sample of every channel.
bool AllFinite(const float* x, int n) {
  constexpr uint32_t kExp = 0x7F800000u;
  uint32_t bad = 0;
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    for (int j = 0; j < 16; ++j) {
      uint32_t b;
      std::memcpy(&b, x + i + j, sizeof b);
      bad |= static_cast<uint32_t>((b & kExp) == kExp);
    }
  }
  for (; i < n; ++i) bad |= static_cast<uint32_t>(!std::isfinite(x[i]));
  return bad == 0;
}

}  // namespace

const float** ZVtMem::FiniteChannels(const float** channels, int n) {
  bool finite = true;
  for (int c = 0; c < nChannels && finite; ++c) finite = AllFinite(channels[c], n);
  if (finite) return channels;
  if (!bWarnedNonFinite) {
    z_log(kLogError, "w6_vt_process: audio holds samples that are not finite numbers: they are read as 0");
    bWarnedNonFinite = true;
  }
  vecClean.resize(static_cast<size_t>(nChannels));
  vecCleanRows.resize(static_cast<size_t>(nChannels));
  for (int c = 0; c < nChannels; ++c) {
    vecClean[c].assign(channels[c], channels[c] + n);
    for (float& x : vecClean[c])
      if (!std::isfinite(x)) x = 0.0f;
    vecCleanRows[c] = vecClean[c].data();
  }
  return vecCleanRows.data();
}

void ZVtMem::FeedRings(const float** channels, int n, int& m) {
  channels = FiniteChannels(channels, n);
  ZMat* feats = GetFeatures(channels, n, m);
  // A network that cannot run gives no rows (and the detectors score none).
  if (feats == nullptr || !pNnetMem->nnet->IsValid()) m = 0;
  // The detectors score every row of the call out of the output ring and cut
  // their windows, up to a few seconds before a row, out of the audio ring.
  // A call longer than the rings were made for grows them (kept from then
  // on): all its rows stay in the output ring, and 10 s of audio before its
  // first sample stay in the audio ring.
  // Both rings keep their contents, oldest first, when they grow.
  if (n <= INT_MAX - kAudioHistory) {
    int len = pAudBuff->vec->len;
    z_grow(pAudBuff, len, n + kAudioHistory / 2, n + kAudioHistory,
           [](int samples) { return std::unique_ptr<ZVecBuff>(new ZVecBuff(samples)); },
           [](const std::unique_ptr<ZVecBuff>& old, std::unique_ptr<ZVecBuff>& grown) {
             grown->PutBuff(old->vec->data + old->pos, old->vec->len - old->pos);
             grown->PutBuff(old->vec->data, old->pos);
           });
  }
  int rows = pOutBuff->mat->rows;
  const int cols = pOutBuff->mat->cols;
  z_grow(pOutBuff, rows, m, m, [cols](int r) { return std::unique_ptr<ZMatBuff>(new ZMatBuff(r, cols)); },
         [](const std::unique_ptr<ZMatBuff>& old, std::unique_ptr<ZMatBuff>& grown) {
           // Oldest first, each frame as it reads (a repeated row from its
           // run's first).
           const int R = old->mat->rows;
           std::vector<float*> frames(static_cast<size_t>(R));
           for (int k = R; k >= 1; --k) frames[R - k] = old->GetBuff(k);
           grown->PutBuff(frames.data(), R);
         });
  if (vecOutRows.size() < static_cast<size_t>(pOutBuff->mat->rows)) {
    vecOutRows.resize(static_cast<size_t>(pOutBuff->mat->rows));
    vecOutSource.resize(static_cast<size_t>(pOutBuff->mat->rows));
  }
  pAudBuff->PutBuff(channels[0], n);
  lFedSamples += n;
  if (m > 0 && m <= pOutBuff->mat->rows && static_cast<size_t>(m) <= vecOutRows.size()) {
    // The ring holds at least the call's rows (grown above), so the network
    // writes them in place and none overwrites another before the detectors
    // read it.
    pOutBuff->TakeRows(m, vecOutRows.data());
    pNnetMem->GetOutPutRows(feats, m, vecOutRows.data(), vecOutSource.data());
    pOutBuff->ShareRows(m, vecOutSource.data());
  } else if (m > 0) {
    // A ring that could not grow keeps the call's newest rows.
    ZMat* out = nullptr;
    int count = 0;
    pNnetMem->GetOutPut(feats, m, out, count);
    pOutBuff->PutBuff(out->row, count);
  }
}

int ZVtMem::Detect(const float** channels, int n, int flags) {
  CheckWordsChanged();
  if (n <= 0) return 0;
  int m = 0;
  FeedRings(channels, n, m);
  if (nActiveDet != -1 && ppDet[nActiveDet]->IsNeedReset()) nActiveDet = -1;
  for (int i = 0; i < nDetNum; ++i)
    if (ppDet[i]->IsNeedReset()) ppDet[i]->Reset();
  if (nDetNum > 0) std::memset(pDetResult, 0, sizeof(int) * nDetNum);
  for (int i = 0; i < nDetNum; ++i) {
    ppDet[i]->lAudioEnd = lFedSamples;
    pDetResult[i] = ppDet[i]->ProcessScore(m, pOutBuff.get(), pAudBuff.get(), flags);
  }
  if (nActiveDet == -1) {
    for (int i = 0; i < nDetNum; ++i) {
      if (pDetResult[i] & W6_VT_PRE) {
        nActiveDet = i;
        break;
      }
    }
  }
  return nActiveDet == -1 ? 0 : pDetResult[nActiveDet];
}

int ZVtMem::GetDetWordInfo(const WordInfo** word, const WordDetInfo** info, int pendingFrames) {
  if (nActiveDet == -1) {
    *word = nullptr;
    *info = nullptr;
    return 1;
  }
  *word = &pDetWordInfo[nActiveDet];
  *info = ppDet[nActiveDet]->GetDetWordInfo(pendingFrames + pSto->nDelayFrm);
  return 0;
}

int ZVtMem::Reset() {
  nActiveDet = -1;
  lFedSamples = 0;
  pFea->ResetFb();
  for (ZFilter* f : vecFilter) f->ResetFilter();
  pNnetMem->Reset();
  for (int i = 0; i < nDetNum; ++i) ppDet[i]->Reset();
  pOutBuff->Reset();
  pAudBuff->Reset();
  return 0;
}

float ZVtMem::GetBestScore(const float** channels, int n) {
  CheckWordsChanged();
  if (nDetNum == 0) {
    // Threshold tuning needs a word; without one the audio is still consumed.
    int m = 0;
    if (n > 0) FeedRings(channels, n, m);
    return -FLT_MAX;
  }
  nActiveDet = 0;
  int m = 0;
  if (n > 0) FeedRings(channels, n, m);
  return ppDet[0]->GetBestScore(m, pOutBuff.get(), pAudBuff.get());
}

int ZVtMem::SetDoSecSlCallback(w6_vt_dosecsl_cb fn, void* user) {
  fnDoSecSl = fn;
  pDoSecSlUser = user;
  for (int i = 0; i < nDetNum; ++i) ppDet[i]->SetDoSecSlCallback(fn, user);
  return 0;
}

int ZVtMem::SetCheckDirtyCallback(w6_vt_checkdirty_cb fn, void* user) {
  fnCheckDirty = fn;
  pCheckDirtyUser = user;
  for (int i = 0; i < nDetNum; ++i) ppDet[i]->SetCheckDirtyCallback(fn, user);
  return 0;
}

int ZVtMem::SetGetDataCallback(w6_vt_getdata_cb fn, void* user) {
  fnGetData = fn;
  pGetDataUser = user;
  for (int i = 0; i < nDetNum; ++i) ppDet[i]->SetGetDataCallback(fn, user);
  return 0;
}

float z_vt_peak_score(int64_t handle) {
  const ZVtMem* mem = z_from_handle<ZVtMem>(handle);
  if (mem == nullptr || mem->nActiveDet == -1) return -1e20f;
  return mem->ppDet[mem->nActiveDet]->fPeakScore;
}

}  // namespace __kestrel4__
