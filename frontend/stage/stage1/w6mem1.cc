#include "frontend/stage/stage1/w6mem1.h"

#include <sched.h>
#include <unistd.h>

#include <cstdlib>

#include "common/log.h"

namespace {

using w6common::kLogInfo;
using w6common::log_line;

// One second at 16 kHz: the microphone check's measurement.
constexpr int kMeasureSamples = 16000;

int InputType(const w6sto1* sto) {
  if (sto->audio_bytes == 3) return in_pcm24;
  // Ten-channel boards deliver 24-bit values in the low bits of 32-bit words.
  if (sto->mic_num == 10) return in_pcm32_low24;
  return in_pcm32;
}

const char* InputName(int type) {
  switch (type) {
    case in_pcm24: return "packed 24-bit";
    case in_pcm32_low24: return "24-bit in 32-bit words";
    default: return "32-bit";
  }
}

}  // namespace

w6mem1::w6mem1(w6sto1* store)
    : pSto(store),
      input(store->mic_num, InputType(store), store->all_mics),
      resampler(store->mic_num, store->audio_rate, store->rs_mics),
      check(store->aec_mics, store->aec_ref_mics, kMeasureSamples),
      echo(store->mic_num, store->aec_mics, store->aec_ref_mics, store->cpus_aec),
      output(store->mic_num, out_float, store->aec_mics),
      debugDir(w6_debug_dir()) {
  w6_mkdir(debugDir.c_str());
  log_line(kLogInfo, "stage 1: %d channels of %s capture, %d microphones, %d references, echo cancellation %s",
           pSto->mic_num, InputName(input.nType), pSto->aec_mics->num, pSto->aec_ref_mics->num,
           pSto->aec_on ? "on" : "off");
}

w6mem1::~w6mem1() = default;

void w6mem1::Pin() {
  pin_pending = false;
  const w6_mic_info* cpus = pSto->cpus_mat;
  const int k = cpus != nullptr && cpus->num >= 2 ? cpus->ids[1] : -1;
  // The kernel's mask is 32 bits wide here, as on the device.
  const uint32_t mask = k >= 0 && k <= 31 ? (1u << k) : 0u;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (mask != 0) CPU_SET(k, &set);
  log_line(kLogInfo, "stage 1: pinning the feeding thread to processor mask 0x%x", mask);
  // Where the processor does not exist (a host build), the call fails and the
  // thread stays where the scheduler put it.
  setCurrentThreadAffinityMask(set);
}

int w6mem1::ProcessData(const uint8_t* bytes, int count, uint8_t** out, int* outCount) {
  if (pin_pending) Pin();
  *out = nullptr;
  *outCount = 0;
  if (bytes == nullptr || count <= 0) count = 0;

  float** slots = nullptr;
  int n = 0;
  input.process(bytes, count, &slots, &n);
  // An empty block still passes every component (each then does nothing) and
  // leaves `slots` on the resampler's rows.
  resampler.process(slots, n, &slots, &n);
  check.process(slots, &n);

  int status = 0;
  if (pSto->aec_on) status = echo.process(slots, n, &slots, &n);

  if (n > 0 && mark_pending) {
    mark_pending = false;
    const w6_mic_info* mics = pSto->aec_mics;
    for (int i = 0; i < mics->num; ++i) slots[mics->ids[i]][0] = check.good(i) == 1 ? 1.0f : 0.0f;
  }
  output.process(slots, n, out, outCount);
  // On the device the stage owns its core: a short yield after every block
  // gives whatever else is pinned there a turn.
  usleep(10);
  return status;
}

int w6mem1::PutData(const uint8_t* bytes, int count) {
  uint8_t* out = nullptr;
  int n = 0;
  const int status = ProcessData(bytes, count, &out, &n);
  if (n > 0) fifo.put(out, n);
  return status;
}

int w6mem1::Reset() {
  input.reset();
  resampler.reset();
  echo.reset();
  output.reset();
  fifo.reset();
  return 0;
}
