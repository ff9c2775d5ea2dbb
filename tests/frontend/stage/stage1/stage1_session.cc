/*
 * Drives stage 1 through the public w6ad1 calls for one test. Stage1Config::Text renders the
 * settings as w6ssp.cfg; a session saves the thread's CPU affinity and PLOVER_DEBUG_DIR, points
 * that variable into its directory, writes the file, then calls w6ad1_sysinit and w6ad1_create,
 * and destruction undoes this in reverse. Feed pushes a capture block by block through
 * w6ad1_putdata2, collecting results and output.
 */
#include "tests/frontend/stage/stage1/stage1_session.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "include/plover.h"

namespace testing_support {

std::string Stage1Config::Text() const {
  std::string t = "[w6ssp]\n";
  t += "w6ssp.mic.num = " + std::to_string(mic_num) + "\n";
  t += "w6ssp.audio.rate = 48000\n";
  t += "w6ssp.audio.bytes = " + std::to_string(audio_bytes) + "\n";
  t += "w6ssp.aec = " + std::to_string(aec) + "\n";
  if (!aec_mics.empty()) t += "w6ssp.aec.mics = " + aec_mics + "\n";
  if (!ref_mics.empty()) t += "w6ssp.aec.ref.mics = " + ref_mics + "\n";
  t += "w6ssp.cpus.aec = 3\n";
  t += "w6ssp.cpus.mat = " + cpus_mat + "\n";
  return t + extra;
}

std::vector<float> Stage1Run::Channel(int i) const {
  std::vector<float> x;
  // Output is interleaved by channel: with 4 channels, Channel(1) takes out[1], out[5], out[9] and
  // so on.
  for (size_t j = static_cast<size_t>(i); j < out.size(); j += static_cast<size_t>(mics)) x.push_back(out[j]);
  return x;
}

Stage1Session::Stage1Session(const Stage1Config& config) {
  sched_getaffinity(0, sizeof(affinity_), &affinity_);
  const char* old = std::getenv("PLOVER_DEBUG_DIR");
  hadDebugEnv_ = old != nullptr;
  if (old != nullptr) oldDebugEnv_ = old;
  debugDir = dir.path + "/debug";
  setenv("PLOVER_DEBUG_DIR", debugDir.c_str(), 1);
  dir.Write("w6ssp.cfg", config.Text());
  w6ad1_sysinit(dir.path.c_str());
  handle = w6ad1_create();
}

Stage1Session::~Stage1Session() {
  w6ad1_free(handle);
  w6ad1_sysexit();
  if (hadDebugEnv_) {
    setenv("PLOVER_DEBUG_DIR", oldDebugEnv_.c_str(), 1);
  } else {
    unsetenv("PLOVER_DEBUG_DIR");
  }
  sched_setaffinity(0, sizeof(affinity_), &affinity_);
}

Stage1Run Stage1Session::Feed(const std::vector<uint8_t>& capture, int frameBytes, int blockFrames) {
  Stage1Run run;
  const size_t block = static_cast<size_t>(frameBytes) * blockFrames;
  for (size_t at = 0; at < capture.size(); at += block) {
    // The last block may be short: 1000 bytes in blocks of 384 go in as 384, 384 and 232.
    const int count = static_cast<int>(std::min(block, capture.size() - at));
    const char* out = nullptr;
    int n = 0;
    run.results.push_back(
        w6ad1_putdata2(handle, reinterpret_cast<const char*>(capture.data() + at), count, &out, &n));
    // n counts bytes of 4-byte floats, so dividing by 4·mics gives instants per call.
    run.samples.push_back(n / (4 * run.mics));
    const size_t had = run.out.size();
    run.out.resize(had + static_cast<size_t>(n) / 4);
    if (n > 0) std::memcpy(run.out.data() + had, out, static_cast<size_t>(n));
  }
  return run;
}

}  // namespace testing_support
