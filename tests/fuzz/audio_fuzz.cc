// libFuzzer target for the audio-file reader. Input: one selector byte (bit
// 0: raw PCM, else WAV; bits 1-2: the rate asked for, 0 = the file's own,
// 8000, 16000 or 48000), then the file. An accepted file must describe
// itself consistently, and every sample it claims must be readable.
#include <cmath>

#include "include/kestrel.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const int kRates[4] = {0, 8000, 16000, 48000};
  const bool pcm = (data[0] & 1) != 0;
  const int rate = kRates[(data[0] >> 1) & 3];
  const std::string path = fuzz_input::Path(pcm ? "audio.pcm" : "audio.wav");
  fuzz_input::WriteFile(path, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  w6_aud_data* aud = w6_aud_in(path.c_str(), rate);
  if (aud == nullptr) return 0;
  fuzz_input::Check(aud->channels >= 0 && aud->samples >= 0 && aud->rate > 0);
  fuzz_input::Check(aud->data != nullptr || aud->channels == 0 || aud->samples == 0);
  if (rate != 0) fuzz_input::Check(aud->rate == rate);
  volatile float touch = 0.0f;
  for (int c = 0; c < aud->channels; ++c) {
    for (int i = 0; i < aud->samples; ++i) touch = aud->data[c][i];
  }
  (void)touch;
  // What was read can be written back.
  const std::string copy = fuzz_input::Path("copy.wav");
  const int written = w6_aud_out(copy.c_str(), aud);
  fuzz_input::Check(written == 0 || written == -1);
  w6_aud_free(aud);
  return 0;
}
