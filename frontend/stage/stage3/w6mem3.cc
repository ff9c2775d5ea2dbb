/*
 * Turns blocks of stage 1's interleaved floats into one saturated 16-bit channel. ProcessData
 * sends each block through several steps in order: the input splitter, then a one-time microphone
 * check that may rebuild the beamformer, then Frame's carry of partial frames (only while the beam
 * or the gain control is on). After that it takes the beam output or the middle microphone,
 * applies the gain control and converts to 16 bits. PutData appends that result to the FIFO. Reset
 * clears the per-stream state but not the pending check.
 */
#include "frontend/stage/stage3/w6mem3.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "common/log.h"
#include "frontend/stage/common/w6_mic_check.h"

using w6common::kLogError;
using w6common::kLogInfo;
using w6common::log_line;

w6mem3::w6mem3(w6sto3* store)
    : pSto(store),
      nSlot(store->mic_num),
      bWholeFrames(store->bf_on || store->agc_on),
      carry(store->mic_num, 160),
      joined(store->mic_num, 16000) {
  pIn = std::make_unique<w6mem_i>(nSlot, in_float, pSto->aec_mics);
  BuildBeam();
  pAgc = std::make_unique<w6mem_agc>();
  pOut = std::make_unique<w6mem_o>(1, out_pcm16_sat, pSto->out_mics);
  pFifo = std::make_unique<w6mem_buff>();
}

w6mem3::~w6mem3() = default;

void w6mem3::BuildBeam() {
  pBf.reset();
  // The constructor already looks at azimuth 0, elevation 0: in the
  // localiser's convention that is a talker on the negative x axis.
  pBf = std::make_unique<w6mem_bf>(nSlot, pSto->mic_pos, pSto->mic_delay, pSto->sl_mics);
}

void w6mem3::CheckMics(float* const* slots) {
  // The store's list is shared: later instances start without the failed ones.
  // A beam of one microphone is that microphone.
  if (w6_prune_failed_mics(slots, pSto->aec_mics, pSto->sl_mics, 1)) BuildBeam();
}

int w6mem3::Frame(float** slots, int n, float* const** src) {
  const w6_mic_info* aec = pSto->aec_mics;
  float** rows = slots;
  int avail = n;
  if (nCarry > 0) {
    avail = nCarry + n;
    // On failure the kept samples are discarded with the dropped block, so the next block starts
    // with nothing carried.
    if (!joined.Reserve(avail)) {
      log_line(kLogError, "w6mem3: a block of %d samples is dropped", n);
      nCarry = 0;
      *src = slots;
      return 0;
    }
    rows = joined.Rows();
    float** kept = carry.Rows();
    // Only the channels listed in aec_mics are joined and kept; other rows of joined are not
    // written.
    for (int i = 0; i < aec->num; ++i) {
      const int id = aec->ids[i];
      std::memcpy(rows[id], kept[id], sizeof(float) * nCarry);
      std::memcpy(rows[id] + nCarry, slots[id], sizeof(float) * n);
    }
  }
  // With 30 kept and 400 new samples, avail is 430: 320 go out as two frames and 110 are kept.
  const int whole = avail - avail % nFrame;
  nCarry = avail - whole;
  float** kept = carry.Rows();
  for (int i = 0; i < aec->num && nCarry > 0; ++i) {
    const int id = aec->ids[i];
    std::memcpy(kept[id], rows[id] + whole, sizeof(float) * nCarry);
  }
  *src = rows;
  return whole;
}

int w6mem3::ProcessData(const char* bytes, int count, char** out, int* outCount) {
  *out = reinterpret_cast<char*>(pOut->buffer.data());
  *outCount = 0;
  if (bytes == nullptr || count <= 0) return 0;
  float** slots = nullptr;
  int n = 0;
  pIn->process(reinterpret_cast<const uint8_t*>(bytes), count, &slots, &n);
  if (n <= 0) return 0;
  if (check_pending) {
    check_pending = false;
    CheckMics(slots);
  }
  float* const* src = slots;
  if (bWholeFrames) n = Frame(slots, n, &src);
  if (n <= 0) return 0;

  float* mono = nullptr;
  int m = n;
  if (pSto->bf_on) {
    pBf->process(src, n, &mono, &m);
  } else {
    mono = src[pSto->mid_mic];
  }
  if (pSto->agc_on) pAgc->process(mono, m, &mono, &m);

  float* one[1] = {mono};
  uint8_t* pcm = nullptr;
  pOut->process(one, m, &pcm, outCount);
  *out = reinterpret_cast<char*>(pcm);
  return 0;
}

int w6mem3::PutData(const char* bytes, int count) {
  char* pcm = nullptr;
  int n = 0;
  ProcessData(bytes, count, &pcm, &n);
  return n > 0 ? pFifo->put(pcm, n) : 0;
}

// check_pending is left false, so the microphone check does not run again.
int w6mem3::Reset() {
  pBf->reset();
  pAgc->reset();
  pFifo->reset();
  nCarry = 0;
  return 0;
}
