/*
 * Gathers the microphone and reference slots into 256-sample frames and runs each full frame
 * through the kit's canceller. Each result is scaled back and appended to per-slot output rows,
 * which the caller reads in whole 160-sample steps. process copies the input into `gather` in
 * pieces and calls ProcessFrame whenever a frame fills. At the start of the next process, the
 * unreleased tail (nOutFill mod 160) moves to the front of each microphone row. GrowOutput keeps
 * the rows large enough for that tail, the new input and the partial frame.
 */
#include "frontend/stage/stage1/w6mem_aec.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "ext/w6ssp.h"

namespace {

// The front end's full scale (2^21) over the kit's (2^15).
constexpr float kToKit = 0.015625f;
// kToKit times kFromKit is 1: a sample of 2^20 enters the kit as 2^14 and comes back as 2^20.
constexpr float kFromKit = 64.0f;

// A null list or one with a non-positive count means no channels.
int Count(const w6_mic_info* list) { return list != nullptr && list->num > 0 ? list->num : 0; }

}  // namespace

w6mem_aec::w6mem_aec(int slots, const w6_mic_info* mics, const w6_mic_info* refs, const w6_mic_info* cpus)
    : nSlot(slots > 0 ? slots : 0),
      pMics(mics),
      pRefs(refs),
      refFrame(static_cast<size_t>(nFrame) * Count(refs), 0.0f),
      micFrame(static_cast<size_t>(nFrame) * Count(mics), 0.0f),
      resFrame(static_cast<size_t>(nFrame) * Count(mics), 0.0f),
      gather(nSlot, nFrame),
      outBlock(static_cast<size_t>(nOutCap) * nSlot, 0.0f),
      outRows(nSlot, nullptr) {
  // outRows points into outBlock, so it has to be set again after every growth of the block.
  SetOutRows();
  hAec = w6ssp_aec_create(0);
  const int nCpu = Count(cpus);
  // w6_mic_info entries are 32-bit ints, as the kit's processor numbers.
  w6ssp_aec_set_thread_affinities(hAec, nCpu > 0 ? reinterpret_cast<const int*>(cpus->ids) : nullptr, nCpu);
  if (w6ssp_aec_init(hAec, 16000, Count(mics), Count(refs)) != 0) {
    w6common::log_line(w6common::kLogError,
                       "w6mem_aec: the echo canceller refuses %d microphones and %d references; the microphones pass "
                       "uncancelled",
                       Count(mics), Count(refs));
  }
}

w6mem_aec::~w6mem_aec() { w6ssp_aec_free(hAec); }

void w6mem_aec::SetOutRows() {
  for (int s = 0; s < nSlot; ++s) outRows[s] = outBlock.data() + static_cast<size_t>(s) * nOutCap;
}

int w6mem_aec::reset() {
  nFill = 0;
  nOutFill = 0;
  return 0;
}

// Room for `need` samples per slot, keeping the first nOutFill of each.
bool w6mem_aec::GrowOutput(long long need) {
  if (need <= nOutCap) return true;
  const int grown = w6_grow_twice(need);
  if (grown < 0) {
    w6common::log_line(w6common::kLogError, "w6mem_aec: %lld samples per channel are beyond the supported size", need);
    return false;
  }
  // The rows lie nOutCap apart in one block, so growth rebuilds every row at the new stride and
  // copies only the nOutFill samples each row holds.
  std::vector<float> bigger(static_cast<size_t>(grown) * nSlot, 0.0f);
  for (int s = 0; s < nSlot; ++s) {
    std::memcpy(bigger.data() + static_cast<size_t>(s) * grown, outRows[s], sizeof(float) * nOutFill);
  }
  outBlock.swap(bigger);
  nOutCap = grown;
  SetOutRows();
  return true;
}

void w6mem_aec::ProcessFrame() {
  const int nRef = Count(pRefs);
  const int nMic = Count(pMics);
  float** g = gather.Rows();
  for (int r = 0; r < nRef; ++r) {
    std::memcpy(&refFrame[static_cast<size_t>(nFrame) * r], g[pRefs->ids[r]], sizeof(float) * nFrame);
  }
  for (float& v : refFrame) v *= kToKit;
  w6ssp_aec_buffer_farend(hAec, refFrame.data(), nFrame * nRef);
  for (int i = 0; i < nMic; ++i) {
    std::memcpy(&micFrame[static_cast<size_t>(nFrame) * i], g[pMics->ids[i]], sizeof(float) * nFrame);
  }
  for (float& v : micFrame) v *= kToKit;
  // Once any frame of the call reports 0, nStatus stays 1 until the next process.
  if (w6ssp_aec_process(hAec, micFrame.data(), nFrame * nMic, resFrame.data(), 0) == 0) nStatus = 1;
  for (float& v : resFrame) v *= kFromKit;
  for (int i = 0; i < nMic; ++i) {
    // Only microphone rows are written; every other slot row keeps what it held.
    std::memcpy(outRows[pMics->ids[i]] + nOutFill, &resFrame[static_cast<size_t>(nFrame) * i], sizeof(float) * nFrame);
  }
  nOutFill += nFrame;
}

int w6mem_aec::process(float* const* in, int samples, float*** out, int* count) {
  nStatus = 0;
  const int n = samples > 0 ? samples : 0;
  const int nMic = Count(pMics);
  const int nRef = Count(pRefs);
  // What the previous call could not release moves to the front.
  const int r = nOutFill % nStep;
  for (int i = 0; i < nMic; ++i) {
    float* row = outRows[pMics->ids[i]];
    std::memmove(row, row + (nOutFill - r), sizeof(float) * r);
  }
  nOutFill = r;
  *out = outRows.data();
  *count = 0;
  // The size covers the kept r samples, all the new input and the gathered nFill, which bounds
  // what this call's frames can add. For example, r = 32, n = 480 and nFill = 200 need 712 samples
  // per slot.
  if (!GrowOutput(static_cast<long long>(r) + n + nFill)) return 0;

  float** g = gather.Rows();
  for (int done = 0; done < n;) {
    // A piece stops at the frame boundary. A 300-sample block with nFill = 100 first fills the
    // frame with 156 samples, which are processed, and then gathers the remaining 144.
    const int piece = std::min(n - done, nFrame - nFill);
    for (int i = 0; i < nMic; ++i) {
      const int id = pMics->ids[i];
      std::memcpy(g[id] + nFill, in[id] + done, sizeof(float) * piece);
    }
    for (int k = 0; k < nRef; ++k) {
      const int id = pRefs->ids[k];
      std::memcpy(g[id] + nFill, in[id] + done, sizeof(float) * piece);
    }
    nFill += piece;
    done += piece;
    if (nFill == nFrame) {
      ProcessFrame();
      nFill = 0;
    }
  }
  *out = outRows.data();
  *count = nStep * (nOutFill / nStep);
  return nStatus;
}
