// Stage 3: stage 1's channels to one 16-bit channel for ordinary capture
// (calls, recording). Per block: split the channels, check the microphones
// once, beam towards the fixed look direction (or take the middle
// microphone), apply the gain control, and convert to saturated 16-bit
// samples, handed out directly or through the byte FIFO.
#ifndef PLOVER_STAGE_STAGE3_W6MEM3_H
#define PLOVER_STAGE_STAGE3_W6MEM3_H

#include <cstdint>
#include <memory>

#include "frontend/config/w6_sto.h"
#include "frontend/stage/common/w6_slots.h"
#include "frontend/stage/common/w6mem_bf.h"
#include "frontend/stage/common/w6mem_buff.h"
#include "frontend/stage/common/w6mem_i.h"
#include "frontend/stage/common/w6mem_o.h"
#include "frontend/stage/stage3/w6mem_agc.h"

class w6mem3 {
 public:
  // Builds the components over the store (not owned; it must outlive the
  // instance and be usable()).
  explicit w6mem3(w6sto3* store);
  ~w6mem3();
  w6mem3(const w6mem3&) = delete;
  w6mem3& operator=(const w6mem3&) = delete;

  // One block of stage 1's interleaved floats. *out receives the 16-bit
  // samples and *count their bytes (2 per sample); they belong to the
  // instance and stay valid until its next call. While the beam or the gain
  // control is on, the samples short of a whole 10-ms frame are kept and
  // processed in front of the next block, so the output holds whole frames
  // only; with both off every sample is delivered at once. Returns 0.
  int ProcessData(const char* bytes, int count, char** out, int* outCount);
  // ProcessData, with the result appended to the FIFO. Returns 0, or -1
  // when the FIFO cannot grow to hold it (logged, nothing appended).
  int PutData(const char* bytes, int count);
  int GetDataLen() const { return pFifo->getdatalen(); }
  int GetData(char* dst, int count) { return pFifo->getdata(dst, count); }
  // A new beamformer looking at the fixed direction, a gain control that has
  // learnt nothing, an empty FIFO and no kept samples; the microphone check
  // is not repeated. Returns 0.
  int Reset();

  w6sto3* pSto;
  int nSlot;
  std::unique_ptr<w6mem_i> pIn;
  std::unique_ptr<w6mem_bf> pBf;
  std::unique_ptr<w6mem_agc> pAgc;
  std::unique_ptr<w6mem_o> pOut;
  std::unique_ptr<w6mem_buff> pFifo;
  bool check_pending = true;
  int nFrame = 160;
  bool bWholeFrames;  // the beam or the gain control needs whole frames
  w6_slots carry;     // samples short of a whole frame, for the next block
  int nCarry = 0;
  w6_slots joined;    // carry followed by a block

 private:
  void CheckMics(float* const* slots);
  void BuildBeam();
  // Points src at whole frames (the kept samples first) and keeps the rest;
  // returns the whole frames' sample count.
  int Frame(float** slots, int n, float* const** src);
};

#endif
