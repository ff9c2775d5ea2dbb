// What plover-replay writes: the staging folder that becomes OUT_DIR, the
// recorder that turns the stages' output and events into files, the Ogg Opus
// wrapping of stage 2's packet stream and the timeline picture.
#ifndef PLOVER_TOOLS_REPLAY_OUTPUT_H
#define PLOVER_TOOLS_REPLAY_OUTPUT_H

#include <sndfile.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "include/plover.h"

namespace plover_replay {

struct Switches {
  int awake = 1, sleep = 0, asr = 0;
};

// Why a WAV file's data chunk is shorter than it declares ("" when it is
// whole, or when the writer left the length open: 0 or 0xFFFFFFFF).
// libsndfile reads such a file without complaint, as far as it goes.
std::string TruncationProblem(const std::string& path, const SF_INFO& info);

// OUT_DIR and the staging folder beside it. Prepare refuses a folder that
// holds anything but a previous replay's outputs; Commit moves the staged
// files in (replacing that previous replay's), Discard removes the staging
// folder.
class OutputDir {
 public:
  explicit OutputDir(std::string dir);
  ~OutputDir();
  bool Prepare(std::string* why);
  std::string Staged(const std::string& name) const { return staging_ + "/" + name; }
  bool Commit(std::string* why);
  void Discard();

 private:
  std::string dir_, staging_;
  bool existed_ = false;
};

// Stage 2's packet stream (one length byte, then an Opus packet of that
// many bytes) split into packets; false when the last record overruns.
bool SplitPackets(const std::vector<unsigned char>& stream, std::vector<std::vector<unsigned char>>* packets);
// The packets as an Ogg Opus file (16 kHz mono, libogg pages, the
// encoder's lookahead as pre-skip); false when the file cannot be written.
bool WriteOggOpus(const std::string& path, const std::vector<std::vector<unsigned char>>& packets, uint32_t serial);
// The packets decoded at 16 kHz without the lookahead, on the 16-bit scale.
std::vector<float> DecodeOpus(const std::vector<std::vector<unsigned char>>& packets);

// One event as the recorder keeps it.
struct EventRecord {
  double time;  // seconds into the capture when the stage reported it
  int code;
  int len;
  bool hasDirection;
  double azimuth, elevation;  // degrees
  std::string file;           // the audio file it completed, if any
};

struct Span {
  double start, end;
  int index;       // request or utterance number (0 for a cancelled request)
  bool delivered;  // false: cancelled
  double seconds;  // audio length
};

// The timeline picture: the beam's envelope (min and max per column), the
// detector's energy against its threshold, stretches of speech (from the
// first wake or request event of an utterance to its end), wake events and
// request spans.
struct Timeline {
  double seconds = 0.0;
  double beamStart = 0.0;  // capture time of the beam's first sample
  std::vector<float> beamMin, beamMax;  // per 10 ms of beam, 16-bit scale
  std::vector<std::pair<double, double>> activity;  // speech, as stage 2 reported it
  struct Level {
    double time;
    float energy, threshold;
  };
  std::vector<Level> energy;
  std::vector<EventRecord> events;
  std::vector<Span> requests;
  std::string title;
};
std::string TimelineSvg(const Timeline& t);

const char* EventName(int code);
bool IsWakeEvent(int code);

class Recorder {
 public:
  Recorder(const OutputDir& out, bool opus, int stage1Channels, double seconds, const std::string& capture);
  ~Recorder();
  bool Open(std::string* why);
  // Stage 1's output block (interleaved floats), delivered when the capture
  // had reached `now` seconds.
  void Stage1(const char* bytes, int count, double now);
  void Stage3(const char* bytes, int count);
  // The wake pipeline's detector energy of the block's last frame and its
  // speech threshold.
  void Energy(double now, float energy, float threshold);
  bool Event(const w6ad_msg_block& m, double now, std::string* why);
  void SetTimes(double s1, double s2, double s3);
  void Note(const std::string& text) { notes_.push_back(text); }
  bool Finish(const Switches& sw, std::string* why);
  void PrintSummary(std::FILE* f) const;

 private:
  bool WriteAudio(const std::string& stem, const std::vector<unsigned char>& stream, double* seconds,
                  std::string* why);

  const OutputDir& out_;
  bool opus_;
  int channels1_;
  double seconds_;
  std::string capture_;
  SNDFILE* stage1_ = nullptr;
  SNDFILE* stage3_ = nullptr;
  std::FILE* events_ = nullptr;
  std::vector<float> scaled_;
  long long stage1Samples_ = 0, stage3Samples_ = 0;
  bool haveStart_ = false;
  std::vector<float> envelope_;  // the current 10 ms of beam
  Timeline timeline_;
  bool speech_ = false;
  double speechFrom_ = 0.0;
  std::vector<unsigned char> request_;
  bool requestOpen_ = false;
  double requestFrom_ = 0.0;
  int delivered_ = 0, cancelled_ = 0, utterances_ = 0;
  std::vector<Span> utterances;
  int counts_[32] = {};
  double rtf_[3] = {};
  std::vector<std::string> notes_;
};

}  // namespace plover_replay

#endif
