/*
 * Spots one wake word in frames of network output, then vets each candidate through a fixed chain
 * of checks. For each frame, DynamicProgramming extends paths over (state, block length) cells,
 * keeping two cell rows chosen by frame parity plus one back-pointer row per frame of a 400-frame
 * ring. ScoreWordEnds then takes the frame's best word-end score. ProcessScore drives
 * UpdateFrmScore, which turns an upward crossing of BlockAvgScore into a candidate and its first
 * falling frame into the peak; CheckStatus then runs the kStages entries as they fall due. The
 * stages read audio windows counted in frames back from the newest row, through the GetData
 * callback or the channel-0 ring, and return W6_VT_* flags that ProcessScore ORs together.
 */
#include "engine/vt/det.h"

#include <cfloat>
#include <cstring>

#include "engine/core/array.h"
#include "engine/core/handle.h"
#include "engine/core/log.h"
#include "engine/vt/cf.h"
#include "engine/vt/det_extend.h"

namespace __kestrel4__ {

namespace {

constexpr float kNegInf = -1e20f;  // the score of no path (0xE0AD78EC)
constexpr int kHistLen = 400;      // frames of score history (bounds a word to 4 s)
static_assert(kHistLen % 2 == 0, "a frame and the one before it differ in parity across the wrap");
constexpr int kScratch = 48000;    // initial audio scratch, grown for longer windows
// Longest window handed to a check: the engine's 10 s of audio history. A
// candidate whose score kept rising for longer keeps the newest 10 s of its
// word, so neither the scratch nor the classifier grows without bound.
constexpr int kMaxWindowFrm = 1000;
constexpr double kRate = 16000.0;  // the engine's one sample rate

}  // namespace

// The arrays hold nStateNum x BlockMaxFrmLen cells, at least one, so they exist even for an empty
// word: two cell rows (current and previous frame) and nHistLen rows of back-pointers. A word that
// needs a classifier which cannot be loaded keeps hCf at 0; the detector is still built, and
// ProcessMsg_CfCheck cancels its candidates. The Reset at the end sets all run state before any
// frame is scored.
ZVtDet::ZVtDet(ZVtWord* word, int shift, int delay)
    : fnDoSecSl(nullptr),
      pDoSecSlUser(nullptr),
      fnCheckDirty(nullptr),
      pCheckDirtyUser(nullptr),
      fnGetData(nullptr),
      pGetDataUser(nullptr),
      nFrmShift(shift),
      nDelayFrm(delay),
      pWord(word),
      hCf(0),
      nHistLen(kHistLen) {
  // nFrom -2 marks no path, distinct from -1, which marks a path that began at a word start;
  // GetBestLen stops at either.
  stEmptyCell = ZVtCell{-2, kNegInf, kNegInf, kNegInf};
  const int cells = word->nStateNum * word->BlockMaxFrmLen;
  ppCell = reinterpret_cast<ZVtCell**>(z_new_ar2(sizeof(ZVtCell), 2, cells > 0 ? cells : 1));
  ppFrom = reinterpret_cast<int**>(z_new_ar2(sizeof(int), nHistLen, cells > 0 ? cells : 1));
  pFrmScore = static_cast<float*>(z_new_ar1(sizeof(float), nHistLen));
  pFrmBest = static_cast<int*>(z_new_ar1(sizeof(int), nHistLen));
  if (word->ClassifyCheck) {
    hCf = z_to_handle(z_cf_create(word->ClassifyNnetPath.c_str()));
    if (hCf == 0) {
      z_log(kLogError, "word %s: classifier %s cannot be used: its candidates will be cancelled",
            word->WordContent.c_str(), word->ClassifyNnetPath.c_str());
    }
  }
  pSilDet = new ZSilDet3(shift, 30);
  pSilDet->fLeftShield = word->LeftSilShield;
  pSilDet->fRightShield = word->RightSilShield;
  pAudio = new ZVec(kScratch);
  Reset();
}

ZVtDet::~ZVtDet() {
  z_free_ar2(reinterpret_cast<void**>(ppCell));
  z_free_ar2(reinterpret_cast<void**>(ppFrom));
  std::free(pFrmScore);
  std::free(pFrmBest);
  delete pSilDet;
  delete z_from_handle<ZCfMem2>(hCf);
  delete pAudio;
}

// With nCurIdx at -1, the first DynamicProgramming writes ring row 0 and reads row nHistLen - 1 as
// the previous frame. That is why row 399's back-pointers and the cell row of its parity (399 % 2
// = 1) are set to empty cells here. Stage schedules go back to -1, so no stage is due.
int ZVtDet::Reset() {
  nCurIdx = -1;
  nPrevIdx = 0;
  const int cells = pWord->nStateNum * pWord->BlockMaxFrmLen;
  for (int c = 0; c < cells; ++c) {
    ppCell[(nHistLen - 1) % 2][c] = stEmptyCell;
    ppFrom[nHistLen - 1][c] = stEmptyCell.nFrom;
  }
  std::memset(pFrmScore, 0, sizeof(float) * nHistLen);
  std::memset(pFrmBest, 0, sizeof(int) * nHistLen);
  nFrmCount = 0;
  nStatus = kStatusListen;
  nStartFrm = nPeakFrm = -1;
  nEnergyFrm = nLeftSilFrm = nCfFrm = nRightSilFrm = -1;
  // -FLT_MAX lets the first frame in GetBestScore always replace fBestScore.
  fBestScore = -FLT_MAX;
  fPeakScore = kNegInf;
  std::memset(&stDetInfo, 0, sizeof(stDetInfo));
  return 0;
}

int ZVtDet::DynamicProgramming(const float* row) {
  nCurIdx = (nCurIdx + 1) % nHistLen;
  nPrevIdx = (nHistLen + nCurIdx - 1) % nHistLen;
  ExtendPaths(row);
  ScoreWordEnds();
  return 0;
}

// R is this frame's cell row and Q the previous frame's, chosen by parity; cell s * T + m belongs
// to state s at block length index m. The extend function fills the T cells of each state from its
// predecessors in Q. Cell 0 is then overwritten: emptied for states that cannot start a block, a
// fresh path for word starts, and otherwise the best finished block of a predecessor.
void ZVtDet::ExtendPaths(const float* row) {
  ZVtCell* R = ppCell[nCurIdx % 2];
  const ZVtCell* Q = ppCell[nPrevIdx % 2];
  const int T = pWord->BlockMaxFrmLen;
  const int minLen = pWord->BlockMinFrmLen;
  const float minAvg = static_cast<float>(minLen);
  const ZVtExtendFn extend = z_vt_extend_fn(z_tile_path());
  // This frame's row of the path history was last written nHistLen frames
  // ago and has left the caches since: fetch it while the cells are scored,
  // so that recording where each path came from does not wait on memory.
  int* F = ppFrom[nCurIdx];
  const int cells = pWord->nStateNum * T;
  for (int c = 0; c < cells; c += 64 / static_cast<int>(sizeof(int))) __builtin_prefetch(F + c, 1);

  for (int s = 0; s < pWord->nStateNum; ++s) {
    const ZPhoState* st = pWord->ppState[s];
    // The word list never holds a state without ids (such lists are refused
    // when the words are set); should one appear, it scores lowest.
    float o = kNegInf;
    // ids are 1-based columns of the network row, and the state's observation is the highest of
    // them; for example ids 3 and 7 read row[2] and row[6].
    for (int i = 0; i < st->nId; ++i) {
      float v = row[st->pId[i] - 1];
      if (i == 0 || v > o) o = v;
    }

    extend(Q, st->pPrev, st->nPrev, T, o, stEmptyCell, R + s * T);

    if ((st->nFlag & ZPhoBatch::kBlockStart) == 0) {
      R[s * T] = stEmptyCell;
    } else if (st->nFlag & ZPhoBatch::kWordStart) {
      R[s * T] = ZVtCell{-1, o, o, 0.0f};
    } else {
      // Candidates are predecessors from pPrev index 1 on, at block lengths from BlockMinFrmLen
      // up, and a block qualifies only when its fAvg exceeds BlockMinFrmLen taken as a float. The
      // new start cell carries that block's fAvg + fCarry and points back to its cell index.
      int best = -1;
      float bestVal = kNegInf;
      for (int i = 1; i < st->nPrev; ++i) {
        for (int m = minLen; m < T; ++m) {
          int idx = st->pPrev[i] * T + m;
          const ZVtCell& q = Q[idx];
          if (!(q.fAvg > minAvg)) continue;
          float v = q.fAvg + q.fCarry;
          if (v > bestVal) {
            bestVal = v;
            best = idx;
          }
        }
      }
      R[s * T] = best >= 0 ? ZVtCell{best, o, o, bestVal} : stEmptyCell;
    }
  }
  // The back-pointers are copied only after every state is done, because cell 0 of each state is
  // overwritten after extend. GetBestLen follows this row.
  for (int c = 0; c < cells; ++c) F[c] = R[c].nFrom;
}

// Only word-end states count, at block lengths BlockMinFrmLen to T - 1 and with fAvg at least
// BlockMinScore. (fAvg + fCarry) / nBlockNum is the frame score: fAvg 2.0, fCarry 4.0 and
// nBlockNum 3 give 2.0. A frame with no such cell scores kNegInf, with best cell -1.
void ZVtDet::ScoreWordEnds() {
  const ZVtCell* R = ppCell[nCurIdx % 2];
  const int T = pWord->BlockMaxFrmLen;
  const int minLen = pWord->BlockMinFrmLen;
  pFrmBest[nCurIdx] = -1;
  pFrmScore[nCurIdx] = kNegInf;
  for (int s = 0; s < pWord->nStateNum; ++s) {
    if ((pWord->ppState[s]->nFlag & ZPhoBatch::kWordEnd) == 0) continue;
    for (int m = minLen; m < T; ++m) {
      const ZVtCell& c = R[s * T + m];
      if (c.fAvg < pWord->BlockMinScore) continue;
      float w = (c.fAvg + c.fCarry) / static_cast<float>(pWord->nBlockNum);
      if (w > pFrmScore[nCurIdx]) {
        pFrmScore[nCurIdx] = w;
        pFrmBest[nCurIdx] = s * T + m;
      }
    }
  }
}

// Steps one frame back per back-pointer from the frame's best cell until a cell points at -1 or
// -2, so the count is the path's length in frames, capped at nHistLen.
int ZVtDet::GetBestLen() {
  int idx = pFrmBest[nCurIdx];
  int frame = nCurIdx;
  int steps = 0;
  while (idx >= 0 && steps < nHistLen) {
    ++steps;
    int from = ppFrom[frame][idx];
    frame = (frame + nHistLen - 1) % nHistLen;
    idx = from;
  }
  return steps;
}

// Row a is a - 1 rows older than the newest, and frame `frame` lies nFrmCount + a - 1 - frame
// frames behind it; nDelayFrm is added and the sum is converted to samples before lAudioEnd.
// Example: nFrmCount 100, a 1, frame 90, nDelayFrm 5, nFrmShift 160 give 15 frames = 2400 samples
// = 0.15 s before the end.
double ZVtDet::FrameSeconds(int frame, int a) const {
  const long long back = static_cast<long long>(nFrmCount + a - 1 - frame + nDelayFrm) * nFrmShift;
  return static_cast<double>(lAudioEnd - back) / kRate;
}

// A candidate starts only on an upward crossing (previous frame below BlockAvgScore, this one
// above), so a score that stays above the threshold does not start another. Its start is this
// frame less the best path's length. Until a peak is set, the first frame whose score falls
// records nPeakFrm, and the previous score becomes the peak score; setting nPeakFrm makes Pre and
// Best due.
int ZVtDet::UpdateFrmScore(const float* row) {
  DynamicProgramming(row);
  const float prev = pFrmScore[nPrevIdx];
  const float cur = pFrmScore[nCurIdx];
  if (nStatus == kStatusListen) {
    if (prev < pWord->BlockAvgScore && pWord->BlockAvgScore < cur) {
      z_log(kLogInfo, "%d to vtdet_process", pWord->WordType);
      nStatus = kStatusCandidate;
      nStartFrm = nFrmCount - GetBestLen();
      z_log(kLogInfo, "word %s: score %f above the threshold %f at %.2f s (the word from %.2f s)",
            pWord->WordContent.c_str(), cur, pWord->BlockAvgScore, FrameSeconds(nFrmCount, nCurRow),
            FrameSeconds(nStartFrm, nCurRow));
    }
  } else if (nStatus == kStatusCandidate && nPeakFrm == -1) {
    if (prev > cur) {
      nPeakFrm = nFrmCount;
      fPeakScore = prev;
      z_log(kLogInfo, "-------------%d BestScore: %f", pWord->WordType, prev);
    }
  }
  return 0;
}

// Rows are fed oldest first: a runs from rows down to 1, the newest. Scoring stops once a peak is
// set or the status leaves listen and candidate; after that only the stages run for each row.
int ZVtDet::ProcessScore(int rows, ZMatBuff* out, ZVecBuff* audio, int flags) {
  const bool aec = (flags & W6_VT_FLAG_AEC) != 0;
  const bool end = (flags & W6_VT_FLAG_END) != 0;
  int result = 0;
  for (int i = 0; i < rows; ++i) {
    const int a = rows - i;
    const float* row = out->GetBuff(a);
    ++nFrmCount;
    nCurRow = a;
    if (nPeakFrm == -1 && (nStatus == kStatusListen || nStatus == kStatusCandidate)) UpdateFrmScore(row);
    result |= CheckStatus(a, out, audio, aec);
  }
  // When the input ends, a candidate without a peak takes the current frame and its score as the
  // peak, and the due stages run with a = 0. If its right-silence row is still ahead, the command
  // decision is made without that check.
  if (end && nStatus == kStatusCandidate) {
    if (nPeakFrm == -1) {
      nPeakFrm = nFrmCount;
      fPeakScore = pFrmScore[nCurIdx];
      result |= CheckStatus(0, out, audio, aec);
    }
    if (nStatus == kStatusCandidate && nFrmCount < nRightSilFrm) {
      const bool cmd = pWord->CheckNoCmdChange(aec);
      z_log(kLogInfo, "word %s (%.2f s to %.2f s): the input ends before its right-silence window: %s", Word(),
            fStartSec, fEndSec, cmd ? "cmd" : "nocmd");
      result |= cmd ? W6_VT_CMD : W6_VT_NOCMD;
      nStatus = kStatusFinished;
    }
  }
  return result;
}

// Scores every row whatever the status and keeps the best frame score since Reset, with its frame
// as the peak and its path's start; no stage runs.
float ZVtDet::GetBestScore(int rows, ZMatBuff* out, ZVecBuff* /*audio*/) {
  for (int i = 0; i < rows; ++i) {
    const float* row = out->GetBuff(rows - i);
    ++nFrmCount;
    DynamicProgramming(row);
    if (pFrmScore[nCurIdx] > fBestScore) {
      fBestScore = pFrmScore[nCurIdx];
      nPeakFrm = nFrmCount;
      nStartFrm = nFrmCount - GetBestLen();
    }
  }
  return fBestScore;
}

// Offsets are in samples back from the newest row: nFrmShift 160, nFrmCount 200, nStartFrm 150 and
// a 1 give StartOffset 160 x 51 = 8160.
WordDetInfo* ZVtDet::GetDetWordInfo(int a) {
  stDetInfo.StartOffset = nFrmShift * (nFrmCount - nStartFrm + a);
  stDetInfo.EndOffset = nFrmShift * (nFrmCount - nPeakFrm + a);
  return &stDetInfo;
}

namespace {

// The candidate's checks in the order they run, each with the row at which
// it is due. Pre schedules Energy, LeftSil and CfCheck for its own row and
// Best schedules RightSil, so everything but the right silence runs at the
// peak row, in this order; a check that finishes the candidate stops the
// ones after it (they are no longer due).
struct ZVtDetStage {
  int ZVtDet::*due;
  int (ZVtDet::*run)(int, ZMatBuff*, ZVecBuff*, bool);
};

constexpr ZVtDetStage kStages[] = {
    {&ZVtDet::nPeakFrm, &ZVtDet::ProcessMsg_Pre},
    {&ZVtDet::nEnergyFrm, &ZVtDet::ProcessMsg_Energy},
    {&ZVtDet::nLeftSilFrm, &ZVtDet::ProcessMsg_LeftSil},
    {&ZVtDet::nCfFrm, &ZVtDet::ProcessMsg_CfCheck},
    {&ZVtDet::nPeakFrm, &ZVtDet::ProcessMsg_Best},
    {&ZVtDet::nRightSilFrm, &ZVtDet::ProcessMsg_RightSil},
};

}  // namespace

// Each stage's due field is read just before that stage runs, so a row set by an earlier stage in
// the same pass is already seen; the stage results are ORed.
int ZVtDet::CheckStatus(int a, ZMatBuff* out, ZVecBuff* audio, bool aec) {
  int r = 0;
  for (const ZVtDetStage& stage : kStages)
    if (Due(this->*stage.due)) r |= (this->*stage.run)(a, out, audio, aec);
  return r;
}

// from and to are frames back from the newest row, from the older one. A window longer than
// kMaxWindowFrm keeps its newest part, and the count returned is always the whole window in
// samples.
int ZVtDet::FetchAudio(int from, int to, ZVecBuff* audio) {
  if (from - to > kMaxWindowFrm) from = to + kMaxWindowFrm;
  const int frames = from - to;
  if (frames <= 0) return 0;
  const int n = frames * nFrmShift;
  if (pAudio->len < n) pAudio->CheckMaxSize(n);
  if (fnGetData != nullptr) {
    fnGetData(from, to, pAudio->data, pGetDataUser);
    return n;
  }
  // The channel-0 ring holds the last 10 s: a window reaching further back
  // (a score that kept rising for seconds) gets zeros for what is gone.
  const int ringFrames = audio->vec->len / nFrmShift;
  int lost = 0;
  // Example, nFrmShift 160 and a 160000-sample ring (1000 frames): from 1050, to 100 zero-fills 50
  // frames (8000 samples) and copies frames 1000 to 100. When to is also beyond the ring, the
  // whole window is zeros and nothing is copied.
  if (from > ringFrames) {
    lost = (from - (to > ringFrames ? to : ringFrames)) * nFrmShift;
    std::memset(pAudio->data, 0, sizeof(float) * lost);
    from = ringFrames;
  }
  if (from > to) audio->GetBuff(pAudio->data + lost, from * nFrmShift, to * nFrmShift);
  return n;
}

// The second-localisation callback receives the left-silence window (the bounds ProcessMsg_LeftSil
// fetches), the word start and the row. It fills the direction and a level that becomes the
// silence shield; without the callback the shield is 1000. Energy is scheduled only when a silence
// check is on, while LeftSil and CfCheck are always scheduled for this frame.
int ZVtDet::ProcessMsg_Pre(int a, ZMatBuff*, ZVecBuff*, bool) {
  const int W = WordStartBack(a);
  fStartSec = FrameSeconds(nStartFrm, a);
  fEndSec = FrameSeconds(nPeakFrm, a);
  z_log(kLogInfo, "word %s: candidate from %.2f s to %.2f s, peak score %f", Word(), fStartSec, fEndSec, fPeakScore);
  float level = 0.0f;
  if (fnDoSecSl != nullptr) {
    fnDoSecSl(W + pWord->LeftSilSkip + pWord->LeftSilOffset, W + pWord->LeftSilSkip, W, a, stDetInfo.Direction,
              &level, pDoSecSlUser);
    pSilDet->SetSilShield(level);
  } else {
    pSilDet->SetSilShield(1000.0f);
  }
  if (pWord->LeftSilCheck || pWord->RightSilCheck) nEnergyFrm = nFrmCount;
  nLeftSilFrm = nCfFrm = nFrmCount;
  return 0;
}

// The energy covers the audio from the word start to row a.
int ZVtDet::ProcessMsg_Energy(int a, ZMatBuff*, ZVecBuff* audio, bool) {
  const int W = WordStartBack(a);
  const int n = FetchAudio(W, a, audio);
  stDetInfo.WordEnergy = pSilDet->SetVtEnergy(pAudio->data, n);
  return 0;
}

// Returns W6_VT_PRE when the word has no left-silence check, when silence precedes it, or under
// echo cancellation whatever was found; only otherwise does it finish the candidate, returning 0.
int ZVtDet::ProcessMsg_LeftSil(int a, ZMatBuff*, ZVecBuff* audio, bool aec) {
  if (!pWord->LeftSilCheck) return W6_VT_PRE;
  const int W = WordStartBack(a);
  const int n = FetchAudio(W + pWord->LeftSilSkip + pWord->LeftSilOffset, W + pWord->LeftSilSkip, audio);
  if (pSilDet->CheckLeftSilence(pAudio->data, n)) {
    z_log(kLogInfo, "word %s (%.2f s to %.2f s): silence before it", Word(), fStartSec, fEndSec);
    return W6_VT_PRE;
  }
  if (aec) {
    z_log(kLogInfo, "---------------------REMOVE CHECK LEFT SILENCE IN AEC CONDITION");
    z_log(kLogInfo, "word %s (%.2f s to %.2f s): no silence before it, kept under echo", Word(), fStartSec, fEndSec);
    return W6_VT_PRE;
  }
  z_log(kLogInfo, "---------------------FAILED CHECK LEFT SILENCE");
  z_log(kLogInfo, "word %s (%.2f s to %.2f s): no silence before it: dropped", Word(), fStartSec, fEndSec);
  nStatus = kStatusFinished;
  return 0;
}

// The window starts 10 frames before the word start and ends 10 frames newer than row a plus the
// delay. A confirmed candidate returns W6_VT_AWAKE and stays a candidate for Best and RightSil,
// unless the dirty-direction callback refuses its direction; every cancel finishes it. A segment
// too short for the classifier scores kTooShort and passes only under a lower threshold.
int ZVtDet::ProcessMsg_CfCheck(int a, ZMatBuff*, ZVecBuff* audio, bool) {
  if (!pWord->ClassifyCheck) return W6_VT_AWAKE;
  if (hCf == 0) {
    // The word asks for confirmation but its classifier could not be loaded
    // (logged when the detector was built): nothing can confirm it.
    z_log(kLogInfo, "word %s (%.2f s to %.2f s): no classifier to confirm the candidate: cancelled", Word(),
          fStartSec, fEndSec);
    nStatus = kStatusFinished;
    return W6_VT_CANCEL;
  }
  const int W = WordStartBack(a);
  const int n = FetchAudio(W + 10, a + nDelayFrm - 10, audio);
  z_log(kLogInfo, "--------------Start cf");
  float score = z_from_handle<ZCfMem2>(hCf)->check_buff(pAudio->data, n);
  z_log(kLogInfo, "--------------End cf");
  const bool confirmed = score > pWord->ClassifyNnetShield;
  z_log(kLogInfo, "word %s (%.2f s to %.2f s): classifier score %f, more than %f needed: %s", Word(), fStartSec,
        fEndSec, score, pWord->ClassifyNnetShield, confirmed ? "confirmed" : "cancelled");
  if (confirmed) {
    if (fnCheckDirty == nullptr || fnCheckDirty(pCheckDirtyUser, stDetInfo.Direction)) {
      z_log(kLogInfo, "--------------Dirty Check Successfully");
      return W6_VT_AWAKE;
    }
    z_log(kLogInfo, "--------------Dirty Check Failed");
    z_log(kLogInfo, "word %s (%.2f s to %.2f s): its direction (%d degrees) recently gave false wakes: cancelled",
          Word(), fStartSec, fEndSec, stDetInfo.Direction);
  }
  nStatus = kStatusFinished;
  return W6_VT_CANCEL;
}

// Right silence falls due RightSilSkip + RightSilOffset - nDelayFrm frames after the peak, and
// never before the current frame: skip 10, offset 30 and delay 20 at frame 500 give 520.
int ZVtDet::ProcessMsg_Best(int, ZMatBuff*, ZVecBuff*, bool) {
  if (pWord->RightSilCheck) {
    int later = nFrmCount + pWord->RightSilSkip + pWord->RightSilOffset - nDelayFrm;
    nRightSilFrm = later > nFrmCount ? later : nFrmCount;
  } else {
    nRightSilFrm = nFrmCount;
  }
  return 0;
}

// The window is the RightSilOffset frames older than row a. Speech in it makes the candidate a
// command; silence, or no check at all, leaves the choice to CheckNoCmdChange. The candidate
// finishes either way.
int ZVtDet::ProcessMsg_RightSil(int a, ZMatBuff*, ZVecBuff* audio, bool aec) {
  if (pWord->RightSilCheck) {
    const int n = FetchAudio(a + pWord->RightSilOffset, a, audio);
    if (!pSilDet->CheckRightSilence(pAudio->data, n)) {
      z_log(kLogInfo, "word %s (%.2f s to %.2f s): speech follows it: cmd", Word(), fStartSec, fEndSec);
      nStatus = kStatusFinished;
      return W6_VT_CMD;
    }
  }
  nStatus = kStatusFinished;
  const bool cmd = pWord->CheckNoCmdChange(aec);
  z_log(kLogInfo, "word %s (%.2f s to %.2f s): %s: %s", Word(), fStartSec, fEndSec,
        pWord->RightSilCheck ? "silence follows it" : "no right-silence check", cmd ? "cmd" : "nocmd");
  return cmd ? W6_VT_CMD : W6_VT_NOCMD;
}

// Passing a null callback to any of the three setters gives the detector's own behaviour: no
// second localisation (shield 1000), no dirty check, or reading the ring.
int ZVtDet::SetDoSecSlCallback(w6_vt_dosecsl_cb fn, void* user) {
  fnDoSecSl = fn;
  pDoSecSlUser = user;
  return 0;
}

int ZVtDet::SetCheckDirtyCallback(w6_vt_checkdirty_cb fn, void* user) {
  fnCheckDirty = fn;
  pCheckDirtyUser = user;
  return 0;
}

int ZVtDet::SetGetDataCallback(w6_vt_getdata_cb fn, void* user) {
  fnGetData = fn;
  pGetDataUser = user;
  return 0;
}

}  // namespace __kestrel4__
