/*
 * Keeps an utterance's samples scaled to the codec's range and encodes them only when asked.
 * process only appends to samples; getdatalen and getdata2 first run Encode, which turns each
 * complete 320-sample frame into an Opus record (one length byte, then the packet) or a raw float
 * record, appended to out. nEncoded, nProduced and nHandedOut are offsets into samples and out.
 * pause sets nHandedOut back to 0, so the stream is handed out again from its first record; reset
 * clears every offset and builds a fresh encoder.
 */
#include "frontend/stage/stage2/w6mem_cod.h"

#include <cstring>

#include <opus.h>

#include "common/log.h"
#include "common/sample_scale.h"
#include "frontend/stage/common/w6_slots.h"

namespace {

// The front end's float values are read on the 16-bit scale, whose full
// scale is the codec's 1.0.
constexpr float kCodScale = 1.0f / w6common::kFullScale16;

// Returns true at once when need already fits; otherwise a new buffer sized by w6_grow_twice(need)
// receives the first keep bytes, and a negative size from w6_grow_twice gives false with buf
// untouched.
bool grow_bytes(std::vector<unsigned char>& buf, long long need, int keep) {
  if (need <= static_cast<long long>(buf.size())) return true;
  const int grown = w6_grow_twice(need);
  if (grown < 0) return false;
  std::vector<unsigned char> bigger(static_cast<size_t>(grown), 0);
  if (keep > 0) std::memcpy(bigger.data(), buf.data(), static_cast<size_t>(keep));
  buf.swap(bigger);
  return true;
}

}  // namespace

// Starting capacities are 320000 samples (20 s at 16 kHz) and 320000 bytes; the 1280-byte packet
// buffer matches one raw record of 320 floats.
w6mem_cod::w6mem_cod(int type) : nType(type), samples(320000, 0.0f), packet(1280, 0), out(320000, 0) {
  reset();
}

w6mem_cod::~w6mem_cod() {
  if (pEnc) opus_encoder_destroy(pEnc);
}

void w6mem_cod::CreateEncoder() {
  // The old encoder is destroyed first so that reset can call this again; for the raw type pEnc
  // stays null.
  if (pEnc) opus_encoder_destroy(pEnc);
  pEnc = nullptr;
  if (nType != cod_opus) return;
  int err = OPUS_OK;
  pEnc = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &err);
  if (!pEnc || err != OPUS_OK) {
    w6common::log_line(w6common::kLogError, "w6mem_cod: the Opus encoder cannot be created (%d)", err);
    pEnc = nullptr;
    return;
  }
  opus_encoder_ctl(pEnc, OPUS_SET_VBR(1));
  opus_encoder_ctl(pEnc, OPUS_SET_BITRATE(27800));
  opus_encoder_ctl(pEnc, OPUS_SET_COMPLEXITY(8));
  opus_encoder_ctl(pEnc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
}

int w6mem_cod::reset() {
  // Only the offsets are cleared; the capacity of samples and out is kept.
  nSamples = nEncoded = nProduced = nHandedOut = nSamplesAtPause = 0;
  bPaused = false;
  CreateEncoder();
  return 0;
}

int w6mem_cod::process(const float* in, int n) {
  if (n <= 0) return 0;
  const long long need = static_cast<long long>(nSamples) + n;
  // The copy keeps only the nSamples values already stored; on failure nothing of this call is
  // kept.
  if (need > static_cast<long long>(samples.size())) {
    const int grown = w6_grow_twice(need);
    if (grown < 0) {
      w6common::log_line(w6common::kLogError, "w6mem_cod: %lld samples are beyond the supported size", need);
      return -1;
    }
    std::vector<float> bigger(static_cast<size_t>(grown), 0.0f);
    std::memcpy(bigger.data(), samples.data(), sizeof(float) * static_cast<size_t>(nSamples));
    samples.swap(bigger);
  }
  float* dst = samples.data() + nSamples;
  // With the 16-bit full scale of 2^15, an input of 16384 is stored as 0.5.
  for (int i = 0; i < n; ++i) dst[i] = in[i] * kCodScale;
  nSamples += n;
  return 0;
}

bool w6mem_cod::Append(const unsigned char* bytes, int n) {
  // On failure nProduced is unchanged, and Encode returns without advancing nEncoded, so the same
  // frame is tried again on the next call.
  if (!grow_bytes(out, static_cast<long long>(nProduced) + n, nProduced)) {
    w6common::log_line(w6common::kLogError, "w6mem_cod: the packet stream cannot grow beyond %d bytes", nProduced);
    return false;
  }
  std::memcpy(out.data() + nProduced, bytes, static_cast<size_t>(n));
  nProduced += n;
  return true;
}

void w6mem_cod::Encode() {
  // A frame is encoded only once a further sample exists beyond it.
  while (nEncoded + nPacketFrame < nSamples) {
    const float* frame = samples.data() + nEncoded;
    if (nType == cod_opus) {
      if (pEnc) {
        // The limit keeps every packet describable by its length byte.
        const int len = opus_encode_float(pEnc, frame, nPacketFrame, packet.data() + 1, kCodMaxPacket);
        // A failed frame is logged and skipped: nEncoded still advances, so it is never retried.
        if (len < 0) {
          w6common::log_line(w6common::kLogInfo, "w6mem_cod: frame at sample %d not encoded (%s)", nEncoded,
                             opus_strerror(len));
        } else {
          packet[0] = static_cast<unsigned char>(len);
          if (!Append(packet.data(), len + 1)) return;
        }
      }
    } else {
      // A raw record is the frame's 320 floats, 1280 bytes in native byte order.
      if (!Append(reinterpret_cast<const unsigned char*>(frame), static_cast<int>(sizeof(float)) * nPacketFrame))
        return;
    }
    nEncoded += nPacketFrame;
  }
}

int w6mem_cod::getdatalen() {
  Encode();
  return nProduced - nHandedOut;
}

int w6mem_cod::getdata2(const unsigned char** data, int* len) {
  Encode();
  *data = out.data() + nHandedOut;
  *len = nProduced - nHandedOut;
  // A later Append may move out, so the pointer just returned is only good until the next call.
  nHandedOut = nProduced;
  return 0;
}

int w6mem_cod::pause() {
  bPaused = true;
  nHandedOut = 0;
  nSamplesAtPause = nSamples;
  return 0;
}

int w6mem_cod::resume() {
  bPaused = false;
  return 0;
}

bool w6mem_cod::isneedresume() const {
  // Example: paused at 20000 samples, the utterance needs a resume at 28001 (8001 > 8000 and under
  // 96000).
  return bPaused && nSamples < nTooLong && nSamples - nSamplesAtPause > nResumeGap;
}
