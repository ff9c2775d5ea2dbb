// Voice activity on the beam through libwren's detector, in 10-ms frames.
// The detector keeps the utterance's samples itself; this wrapper moves the
// new ones out on every call and, after an end of speech, keeps the frames
// that followed the end for the next call, so that speech starting right
// after it is not lost.
#ifndef PLOVER_STAGE_STAGE2_W6MEM_VAD2_H
#define PLOVER_STAGE_STAGE2_W6MEM_VAD2_H

#include <vector>

// Result bits of w6mem_vad2::process.
enum { kVadStarted = 1, kVadEnded = 4 };

class w6mem_vad2 {
 public:
  w6mem_vad2();
  ~w6mem_vad2();
  w6mem_vad2(const w6mem_vad2&) = delete;
  w6mem_vad2& operator=(const w6mem_vad2&) = delete;

  // Feeds `n` samples after whatever the last call kept. Whole frames are fed;
  // a partial frame left at the end is dropped. b and c are passed to the
  // detector with every frame (and c to forcestart). With `force`, every frame
  // fed while not in speech is forced to start an utterance (the wake word's
  // audio), with a long end silence. *speech receives the utterance samples
  // the detector gave in this call and *count their number; they belong to
  // the object and stay valid until its next process. Returns kVadStarted
  // and/or kVadEnded; 0 also when the buffers cannot grow (logged).
  int process(const float* samples, int n, int b, int c, bool force, float** speech, int* count);
  // Forgets the utterance (the detector's noise floor stays). Returns 0.
  int reset();
  // Forces the start of an utterance at the next frame. Returns 0.
  int forcestart(int value);
  // v > 0: speech ends after v frames of silence, running up to the end
  // report; otherwise the default end (45 frames, ending at the last speech
  // frame). Returns 0.
  int setvadendparam(int v);

  int nDefaultEnd = 45;
  int nDefaultEndMode = 1;
  int nFrame = 160;
  std::vector<float> input;  // size() is the capacity
  int nInput = 0;
  std::vector<float> output;
  int nOutput = 0;
  std::vector<float> scratch;
  int hVad = -1;
  int nCopied = 0;
  bool bInSpeech = false;

 private:
  bool Collect();
};

#endif
