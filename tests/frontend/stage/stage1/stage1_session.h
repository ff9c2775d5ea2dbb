// One stage-1 store and instance over a configuration written in code, in a
// directory of the test's own (which also serves as PLOVER_DEBUG_DIR's
// parent), with helpers that feed a capture block by block through the
// exported functions and keep what comes out. The feeding thread's processor
// affinity is restored afterwards, whatever the configuration pinned it to.
#ifndef PLOVER_TESTS_STAGE1_STAGE1_SESSION_H
#define PLOVER_TESTS_STAGE1_STAGE1_SESSION_H

#include <sched.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/frontend/config/temp_dir.h"

namespace testing_support {

// The keys of "w6ssp.cfg" a test varies; the rest is the example device:
// channels 0..5 microphones, 6 and 7 references.
struct Stage1Config {
  int mic_num = 8;
  int audio_bytes = 4;
  int aec = 1;
  std::string aec_mics = "0,1,2,3,4,5";
  std::string ref_mics = "6,7";
  std::string cpus_mat = "2,3";
  std::string extra;  // further lines, verbatim
  std::string Text() const;
};

// What a run of blocks produced.
struct Stage1Run {
  std::vector<int> samples;  // per call: output samples per microphone
  std::vector<int> results;  // per call: the echo condition
  std::vector<float> out;    // all output, interleaved
  int mics = 6;
  // Output channel i (list position i) as one signal.
  std::vector<float> Channel(int i) const;
};

class Stage1Session {
 public:
  explicit Stage1Session(const Stage1Config& config);
  ~Stage1Session();
  Stage1Session(const Stage1Session&) = delete;
  Stage1Session& operator=(const Stage1Session&) = delete;

  // Feeds `capture` (frameBytes per 48 kHz sample instant) in blocks of
  // blockFrames instants (the last block may be shorter) through
  // w6ad1_putdata2.
  Stage1Run Feed(const std::vector<uint8_t>& capture, int frameBytes, int blockFrames);

  TempDir dir;
  std::string debugDir;
  void* handle = nullptr;

 private:
  cpu_set_t affinity_;
  std::string oldDebugEnv_;
  bool hadDebugEnv_ = false;
};

}  // namespace testing_support

#endif
