// One stage-1 instance: the raw 48 kHz capture of every microphone and
// loudspeaker reference in, the echo-cancelled 16 kHz microphones out as
// interleaved floats. Per block: convert, resample by 3, check the
// microphones (measure, remove DC, silence the broken), cancel the echo,
// mark the first output block with the check's verdicts, interleave.
#ifndef PLOVER_STAGE_STAGE1_W6MEM1_H
#define PLOVER_STAGE_STAGE1_W6MEM1_H

#include <cstdint>
#include <string>

#include "frontend/config/w6_sto.h"
#include "frontend/stage/common/w6mem_buff.h"
#include "frontend/stage/common/w6mem_i.h"
#include "frontend/stage/common/w6_debug_dir.h"
#include "frontend/stage/common/w6mem_o.h"
#include "frontend/stage/common/w6mem_rs2.h"
#include "frontend/stage/stage1/w6mem_aec.h"
#include "frontend/stage/stage1/w6mem_rdc.h"

class w6mem1 {
 public:
  // `store` is borrowed and must be usable (w6sto1::usable) and outlive the
  // instance.
  explicit w6mem1(w6sto1* store);
  ~w6mem1();
  w6mem1(const w6mem1&) = delete;
  w6mem1& operator=(const w6mem1&) = delete;

  // Processes `count` capture bytes (a trailing partial sample instant is
  // dropped). *out receives the interleaved float bytes and *outCount their
  // number; they belong to the instance and stay valid until its next call.
  // Returns the echo condition (1 when the kit reported playback for a frame
  // completed in this call; always 0 without echo cancellation).
  int ProcessData(const uint8_t* bytes, int count, uint8_t** out, int* outCount);
  // ProcessData, with the output appended to the FIFO.
  int PutData(const uint8_t* bytes, int count);
  int GetDataLen() const { return fifo.getdatalen(); }
  int GetData(void* dst, int count) { return fifo.getdata(dst, count); }
  // Drops partial frames and the resampler's history; the measurement, the
  // verdicts, the marks and the pinning are not repeated. Returns 0.
  int Reset();

  w6sto1* pSto;
  w6mem_i input;
  w6mem_rs2 resampler;
  w6mem_rdc check;
  w6mem_aec echo;
  w6mem_o output;
  w6mem_buff fifo;
  std::string debugDir;
  bool mark_pending = true;
  bool pin_pending = true;

 private:
  void Pin();
};

#endif
