/*
 * Records a replay's outputs in a staging folder and moves them into the output folder only at the
 * end. OutputDir.Prepare checks the target and creates the staging folder beside it. Recorder
 * writes every file under Staged names, so the target is untouched until Commit; Discard, which
 * the destructor also runs, deletes whatever was staged. A Recorder needs Open before the stage
 * callbacks (Stage1, Stage3, Energy, Event), and Finish last, which closes the files and renders
 * the timeline. Event gathers request bytes between vad_start and vad_end and writes each finished
 * request or wake utterance through WriteAudio, while counters, spans and notes feed PrintSummary.
 */
#include "tools/plover-replay/replay_output.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

namespace plover_replay {

namespace {

constexpr int kRate = 16000;
// Stage1 divides every sample by this before writing, so a sample at the front end's full scale
// lands at 1.0 in stage1.wav.
constexpr float kFullScale24 = 2097152.0f;  // the front end's float scale

// Reads a little-endian 32-bit value, so the bytes 10 00 00 00 give 16. The top byte is widened to
// uint32_t before the 24-bit shift so that it cannot shift into the sign bit of an int.
uint32_t Le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Names a replay writes; nothing else may be replaced in OUT_DIR.
bool IsReplayOutput(const std::string& name) {
  // Accepted names are these fixed ones, or request-N and wake-N with at least one digit and an
  // extension of exactly .opus or .wav.
  static const char* const kFixed[] = {"stage1.wav", "stage3.wav", "events.jsonl", "timeline.svg", "plover.log"};
  for (const char* f : kFixed)
    if (name == f) return true;
  for (const char* prefix : {"request-", "wake-"}) {
    const size_t p = std::strlen(prefix);
    if (name.compare(0, p, prefix) != 0) continue;
    size_t i = p;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
    // A prefix with no digits after it, as in request-.wav, does not count as an output.
    if (i == p) continue;
    const std::string ext = name.substr(i);
    // Whatever follows the digits must be the whole extension, so wake-3.opus passes while
    // wake-3a.wav and wake-3.wav.bak do not.
    if (ext == ".opus" || ext == ".wav") return true;
  }
  return false;
}

// Returns the entry names in sorted order, skipping . and .., so Commit and Discard walk them in a
// fixed order. A folder that cannot be opened gives an empty list. Subfolders such as debug are
// listed like files.
std::vector<std::string> List(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Formats a single double into at most 63 characters; longer output is cut short.
std::string Fmt(const char* fmt, double v) {
  char b[64];
  std::snprintf(b, sizeof(b), fmt, v);
  return b;
}

}  // namespace

// Walks the RIFF chunks from offset 12 to the first data chunk and compares its declared length
// with the bytes that follow its header. Missing seconds are computed as missing bytes, divided by
// bytes per frame (declared length over info.frames), divided by the sample rate. For example,
// with len 64000 and 16000 frames, each frame is 4 bytes; if 32000 bytes are present, 32000 / 4 /
// 16000 gives 0.5 s. A file that is not RIFF, or that has no data chunk, gives "".
std::string TruncationProblem(const std::string& path, const SF_INFO& info) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "cannot be read again";
  unsigned char head[12];
  std::string problem;
  if (std::fread(head, 1, 12, f) == 12 && std::memcmp(head, "RIFF", 4) == 0) {
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    long at = 12;
    unsigned char chunk[8];
    while (std::fseek(f, at, SEEK_SET) == 0 && std::fread(chunk, 1, 8, f) == 8) {
      const uint32_t len = Le32(chunk + 4);
      if (std::memcmp(chunk, "data", 4) != 0) {
        // Chunk bodies are padded to an even size, so a 5-byte LIST chunk moves the cursor by 8 +
        // 5 + 1 = 14.
        at += 8 + static_cast<long>(len) + (len & 1);
        continue;
      }
      // Streaming writers leave the length open.
      const bool open = len == 0 || len >= 0x7FFFFFFFu;
      // Counts every byte to the end of the file, including any chunks that come after the data.
      const long have = size - at - 8;
      if (!open && have < static_cast<long>(len)) {
        // The max(1, ...) guards keep a frame count or sample rate of 0 from dividing by zero.
        const double bytesPerSecond = static_cast<double>(len) / std::max<double>(1.0, info.frames);
        problem = "truncated: its data chunk declares " + std::to_string(len) + " bytes but the file holds " +
                  std::to_string(have) + Fmt(" (%.2f s of audio is missing)",
                                             (len - have) / bytesPerSecond / std::max(1, info.samplerate));
      }
      // Only the first data chunk is checked.
      break;
    }
  }
  std::fclose(f);
  return problem;
}

// Strips trailing slashes so that the staging pattern ends up beside the folder rather than inside
// it. For example, "out//" becomes "out" and staging becomes "out.staging-XXXXXX", while "/" is
// left as it is.
OutputDir::OutputDir(std::string dir) : dir_(std::move(dir)) {
  while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
}

// Once Commit succeeds, staging_ is empty and this does nothing. Otherwise it removes the staged
// files.
OutputDir::~OutputDir() { Discard(); }

bool OutputDir::Prepare(std::string* why) {
  struct stat st;
  // A target that does not exist is accepted; existed_ then stays false and Commit moves the whole
  // staging folder in one rename.
  if (stat(dir_.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      *why = dir_ + " exists and is not a folder";
      return false;
    }
    // Tells Commit to merge into the existing folder rather than rename over it.
    existed_ = true;
    for (const std::string& n : List(dir_)) {
      if (!IsReplayOutput(n)) {
        *why = dir_ + " holds " + n + ", which is not a replay's output: give a new or empty folder";
        return false;
      }
    }
  }
  // mkdtemp fills in the XXXXXX in place, so it needs the string's writable buffer. The folder is
  // created in the target's parent, so Commit can move everything with rename.
  std::string pattern = dir_ + ".staging-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    *why = "cannot create a folder beside " + dir_ + ": " + std::strerror(errno);
    return false;
  }
  // A non-empty staging_ marks that there is something for Commit or Discard to deal with.
  staging_ = pattern;
  return true;
}

bool OutputDir::Commit(std::string* why) {
  // rmdir only removes an empty folder, so a debug folder that holds files stays and is moved like
  // any other entry.
  rmdir(Staged("debug").c_str());  // stage 1 leaves its debug folder empty
  if (!existed_) {
    if (rename(staging_.c_str(), dir_.c_str()) != 0) {
      *why = "cannot move the outputs to " + dir_ + ": " + std::strerror(errno);
      return false;
    }
    staging_.clear();
    return true;
  }
  // The previous replay's outputs are removed first, so a name this run did not produce
  // (request-5.wav after a run with four requests) does not carry over. On a failed move, staging_
  // stays set, and Discard removes whatever was not yet moved.
  for (const std::string& n : List(dir_))
    if (IsReplayOutput(n)) std::remove((dir_ + "/" + n).c_str());
  for (const std::string& n : List(staging_)) {
    if (rename(Staged(n).c_str(), (dir_ + "/" + n).c_str()) != 0) {
      *why = "cannot move " + n + " to " + dir_ + ": " + std::strerror(errno);
      return false;
    }
  }
  rmdir(staging_.c_str());
  staging_.clear();
  return true;
}

void OutputDir::Discard() {
  if (staging_.empty()) return;
  // The debug folder is emptied first because rmdir fails on a folder that still has entries; only
  // that one level of nesting is handled.
  for (const std::string& n : List(Staged("debug"))) std::remove(Staged("debug/" + n).c_str());
  rmdir(Staged("debug").c_str());
  for (const std::string& n : List(staging_)) std::remove(Staged(n).c_str());
  rmdir(staging_.c_str());
  staging_.clear();
}

// These names appear in events.jsonl, the summary and the timeline labels; any other code prints
// as "unknown".
const char* EventName(int code) {
  switch (code) {
    case w6ad_vad_start: return "vad_start";
    case w6ad_vad_data: return "vad_data";
    case w6ad_vad_end: return "vad_end";
    case w6ad_vad_cancel: return "vad_cancel";
    case w6ad_awake_vad_start: return "awake_vad_start";
    case w6ad_awake_vad_data: return "awake_vad_data";
    case w6ad_awake_vad_end: return "awake_vad_end";
    case w6ad_awake_pre: return "awake_pre";
    case w6ad_awake_nocmd: return "awake_nocmd";
    case w6ad_awake_cmd: return "awake_cmd";
    case w6ad_awake_cancel: return "awake_cancel";
    case w6ad_sleep: return "sleep";
    case w6ad_hotword: return "hotword";
    case w6ad_debug_audio: return "debug_audio";
    default: return "unknown";
  }
}

// These are the codes that PrintSummary lists and the timeline draws as dials. Event also reads a
// direction from their payloads.
bool IsWakeEvent(int code) {
  return code == w6ad_awake_pre || code == w6ad_awake_nocmd || code == w6ad_awake_cmd || code == w6ad_sleep ||
         code == w6ad_hotword;
}

// Keeps out by reference, so the OutputDir must outlive the Recorder.
Recorder::Recorder(const OutputDir& out, bool opus, int stage1Channels, double seconds, const std::string& capture)
    : out_(out), opus_(opus), channels1_(stage1Channels), seconds_(seconds), capture_(capture) {
  timeline_.seconds = seconds;
  timeline_.title = capture;
}

Recorder::~Recorder() {
  // Finish closes these handles and sets them to null, so each handle is closed only once.
  if (stage1_ != nullptr) sf_close(stage1_);
  if (stage3_ != nullptr) sf_close(stage3_);
  if (events_ != nullptr) std::fclose(events_);
}

bool Recorder::Open(std::string* why) {
  SF_INFO a{};
  a.samplerate = kRate;
  a.channels = channels1_;
  // Stage 1 is kept as float samples with all of its channels, while stage 3 is 16-bit mono.
  a.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  stage1_ = sf_open(out_.Staged("stage1.wav").c_str(), SFM_WRITE, &a);
  // A plain header (format, fact, data) for readers that know no more.
  if (stage1_ != nullptr) sf_command(stage1_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  SF_INFO b{};
  b.samplerate = kRate;
  b.channels = 1;
  b.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  stage3_ = sf_open(out_.Staged("stage3.wav").c_str(), SFM_WRITE, &b);
  events_ = std::fopen(out_.Staged("events.jsonl").c_str(), "w");
  if (stage1_ == nullptr || stage3_ == nullptr || events_ == nullptr) {
    *why = "cannot write the outputs beside the output folder: " + std::string(std::strerror(errno));
    return false;
  }
  // 160 samples is 10 ms at 16 kHz, the block size that Stage3 gathers into one envelope column.
  envelope_.reserve(160);
  return true;
}

void Recorder::Stage1(const char* bytes, int count, double now) {
  // count is in bytes at 4 per float, and only whole frames are kept. For example, 3840 bytes with
  // 2 channels gives 480 frames (30 ms); leftover bytes of a partial frame are dropped.
  const int n = count / 4 / channels1_;
  if (n <= 0) return;
  scaled_.resize(static_cast<size_t>(n) * channels1_);
  // Copied into scaled_ so the floats are read from an aligned buffer; the buffer is reused across
  // calls.
  std::memcpy(scaled_.data(), bytes, scaled_.size() * sizeof(float));
  for (float& v : scaled_) v /= kFullScale24;
  sf_writef_float(stage1_, scaled_.data(), n);
  // Only the first block sets beamStart; TimelineSvg places every later envelope column by
  // counting 10 ms steps from it. For example, 480 frames at now = 1.5 give 1.47.
  if (!haveStart_) {
    // Stage 1 swallows its measuring second and lags by its converter:
    // the capture time of its first output sample, for the beam's place.
    timeline_.beamStart = now - static_cast<double>(n) / kRate;
    haveStart_ = true;
  }
  stage1Samples_ += n;
}

void Recorder::Stage3(const char* bytes, int count) {
  // Samples are 16-bit, so an odd trailing byte is dropped.
  const int n = count / 2;
  std::vector<short> s(n);
  std::memcpy(s.data(), bytes, static_cast<size_t>(n) * 2);
  sf_write_short(stage3_, s.data(), n);
  stage3Samples_ += n;
  // Every 160 samples add one min/max pair. The rest carries over in envelope_ to the next call,
  // so a 240-sample block adds one pair and holds 80 samples; a partial block at the end is never
  // added.
  for (short v : s) {
    envelope_.push_back(v);
    if (envelope_.size() == 160) {
      timeline_.beamMin.push_back(*std::min_element(envelope_.begin(), envelope_.end()));
      timeline_.beamMax.push_back(*std::max_element(envelope_.begin(), envelope_.end()));
      envelope_.clear();
    }
  }
}

void Recorder::Energy(double now, float energy, float threshold) {
  // Kept in call order. TimelineSvg takes the highest energy per pixel column and the last
  // threshold.
  timeline_.energy.push_back(Timeline::Level{now, energy, threshold});
}

bool Recorder::Event(const w6ad_msg_block& m, double now, std::string* why) {
  EventRecord e{now, m.msg, m.len, false, 0.0, 0.0, std::string()};
  const bool withText = m.msg == w6ad_vad_start || IsWakeEvent(m.msg);
  // The text is parsed only when the payload ends in a NUL within len, so sscanf stops inside the
  // buffer. Both numbers must parse for a direction to be recorded.
  if (withText && m.data != nullptr && m.len > 0 && m.data[m.len - 1] == '\0') {
    float az = 0.0f, el = 0.0f;
    if (std::sscanf(reinterpret_cast<const char*>(m.data), "%f %f", &az, &el) == 2) {
      e.hasDirection = true;
      e.azimuth = az;
      e.elevation = el;
    }
  }
  // Only codes 100 to 131 are counted, to match counts_[32]; other codes are still logged.
  if (m.msg >= 100 && m.msg < 132) ++counts_[m.msg - 100];
  // Speech as stage 2 reports it: an utterance opens with its wake
  // candidate or its request, and closes with the request's end or cancel or
  // with the wake utterance's audio.
  if ((m.msg == w6ad_awake_pre || m.msg == w6ad_vad_start) && !speech_) {
    // A second opener while speech_ is set is ignored, so the stretch keeps its first start time.
    speech_ = true;
    speechFrom_ = now;
  } else if ((m.msg == w6ad_vad_end || m.msg == w6ad_vad_cancel || m.msg == w6ad_debug_audio) && speech_) {
    // A closer with no open stretch is ignored. Finish closes a stretch still open at the
    // capture's end.
    speech_ = false;
    timeline_.activity.emplace_back(speechFrom_, now);
  }
  switch (m.msg) {
    case w6ad_vad_start:
      if (requestOpen_) notes_.push_back(Fmt("a request started at %.2f s while another was open", now));
      requestOpen_ = true;
      requestFrom_ = now;
      // Any bytes of a request that was still open are dropped here, and only the note records it.
      request_.clear();
      break;
    case w6ad_vad_data:
      if (!requestOpen_) notes_.push_back(Fmt("speech data at %.2f s outside a request", now));
      if (m.data != nullptr) request_.insert(request_.end(), m.data, m.data + m.len);
      break;
    case w6ad_vad_end: {
      // Delivered requests are numbered from 1, giving request-1, request-2 and so on.
      const int n = ++delivered_;
      double secs = 0.0;
      e.file = "request-" + std::to_string(n) + (opus_ ? ".opus" : ".wav");
      // On a write failure this returns before the event is logged, and the caller gets why.
      if (!WriteAudio("request-" + std::to_string(n), request_, &secs, why)) return false;
      timeline_.requests.push_back(Span{requestFrom_, now, n, true, secs});
      requestOpen_ = false;
      request_.clear();
      break;
    }
    case w6ad_vad_cancel:
      ++cancelled_;
      // Cancelled spans carry index 0 and no audio, which is how the summary and the timeline tell
      // them apart.
      timeline_.requests.push_back(Span{requestFrom_, now, 0, false, 0.0});
      requestOpen_ = false;
      request_.clear();
      break;
    case w6ad_debug_audio: {
      // A wake utterance's audio comes whole in this event's payload, and its span is back-dated
      // by the audio's length. For example, 1.2 s of audio reported at 5.0 gives 3.8 to 5.0.
      const int n = ++utterances_;
      double secs = 0.0;
      e.file = "wake-" + std::to_string(n) + (opus_ ? ".opus" : ".wav");
      const std::vector<unsigned char> audio(m.data, m.data + (m.data != nullptr ? m.len : 0));
      if (!WriteAudio("wake-" + std::to_string(n), audio, &secs, why)) return false;
      utterances.push_back(Span{now - secs, now, n, true, secs});
      break;
    }
    default: break;
  }
  // Writes one JSON object per line. The name and file values are built only from fixed text and
  // digits, so they are printed without escaping; "direction" holds the azimuth.
  std::fprintf(events_, "{\"time\": %.3f, \"code\": %d, \"name\": \"%s\"", e.time, e.code, EventName(e.code));
  if (e.hasDirection) std::fprintf(events_, ", \"direction\": %.1f, \"elevation\": %.1f", e.azimuth, e.elevation);
  std::fprintf(events_, ", \"len\": %d", e.len);
  if (!e.file.empty()) std::fprintf(events_, ", \"file\": \"%s\"", e.file.c_str());
  std::fputs("}\n", events_);
  timeline_.events.push_back(e);
  return true;
}

// In Opus mode this writes stem.opus and a decoded stem.wav; in raw mode it writes only stem.wav.
// seconds receives the WAV's length.
bool Recorder::WriteAudio(const std::string& stem, const std::vector<unsigned char>& stream, double* seconds,
                          std::string* why) {
  std::vector<float> pcm;
  if (opus_) {
    std::vector<std::vector<unsigned char>> packets;
    // When the stream is cut short, the packets before the overrun are still kept.
    if (!SplitPackets(stream, &packets)) notes_.push_back(stem + ": the packet stream ends inside a packet; the rest is dropped");
    const size_t whole = packets.size();
    packets.erase(std::remove_if(packets.begin(), packets.end(), [](const std::vector<unsigned char>& p) { return p.empty(); }),
                  packets.end());
    if (packets.size() != whole) notes_.push_back(stem + ": empty packets left out");
    // Serial numbers differ per file so that chained players keep them apart.
    const uint32_t serial = 0x706C7672u + static_cast<uint32_t>(std::hash<std::string>()(stem) & 0xFFFF);
    // The serial is a fixed base plus the low 16 bits of the stem's hash.
    if (!WriteOggOpus(out_.Staged(stem + ".opus"), packets, serial)) {
      *why = "cannot write " + stem + ".opus";
      return false;
    }
    // The WAV is decoded from the same packets the .opus file holds, so both carry the same audio.
    pcm = DecodeOpus(packets);
  } else {
    // Raw records: 320 native floats each, on the codec's scale (2^-15 of
    // the front end's), that is the 16-bit scale's unit.
    const size_t n = stream.size() / 4;
    // Trailing bytes that do not make up a whole float are dropped.
    pcm.resize(n);
    std::memcpy(pcm.data(), stream.data(), n * 4);
    for (float& v : pcm) v *= 32768.0f;
  }
  *seconds = static_cast<double>(pcm.size()) / kRate;
  std::vector<short> s(pcm.size());
  for (size_t i = 0; i < pcm.size(); ++i) {
    const float v = std::round(pcm[i]);
    // Rounded, then clamped to the 16-bit range, so 40000.2 becomes 32767. v == v is false only
    // for NaN, which becomes 0.
    s[i] = static_cast<short>(v >= 32767.0f ? 32767 : v <= -32768.0f ? -32768 : v == v ? v : 0);
  }
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(out_.Staged(stem + ".wav").c_str(), SFM_WRITE, &info);
  if (f == nullptr) {
    *why = "cannot write " + stem + ".wav: " + sf_strerror(nullptr);
    return false;
  }
  const bool ok = sf_write_short(f, s.data(), static_cast<sf_count_t>(s.size())) == static_cast<sf_count_t>(s.size());
  if (sf_close(f) != 0 || !ok) {
    *why = "cannot write " + stem + ".wav";
    return false;
  }
  return true;
}

void Recorder::SetTimes(double s1, double s2, double s3) {
  // Each factor is processing time over capture time, so 2.5 s of work on a 10 s capture gives
  // 0.25.
  rtf_[0] = s1 / seconds_;
  rtf_[1] = s2 / seconds_;
  rtf_[2] = s3 / seconds_;
}

bool Recorder::Finish(const Switches&, std::string* why) {
  // A speech stretch still open ends at the capture's length.
  if (speech_) timeline_.activity.emplace_back(speechFrom_, seconds_);
  if (requestOpen_) notes_.push_back("a request was still open when the capture ended (not delivered)");
  // Every handle is closed even after an earlier close fails, and the results are combined into
  // ok.
  bool ok = sf_close(stage1_) == 0;
  ok = sf_close(stage3_) == 0 && ok;
  ok = std::fclose(events_) == 0 && ok;
  stage1_ = stage3_ = nullptr;
  events_ = nullptr;
  // The timeline is written even when a close failed, and either failure is reported as one error.
  std::ofstream svg(out_.Staged("timeline.svg"));
  svg << TimelineSvg(timeline_);
  svg.close();
  if (!ok || !svg) {
    *why = "cannot write the outputs beside the output folder";
    return false;
  }
  return true;
}

// Prints, in order: the event counts in code order, each wake event with its azimuth rounded to a
// whole degree, every request span, the wake utterances (only if there were any), the real-time
// factors, and then the notes.
void Recorder::PrintSummary(std::FILE* f) const {
  std::fprintf(f, "capture: %s, %.2f s\n", capture_.c_str(), seconds_);
  std::fprintf(f, "events:");
  bool any = false;
  for (int c = 0; c < 32; ++c) {
    if (counts_[c] == 0) continue;
    std::fprintf(f, "%s %s %d", any ? "," : "", EventName(100 + c), counts_[c]);
    any = true;
  }
  std::fprintf(f, "%s\n", any ? "" : " none");
  for (const EventRecord& e : timeline_.events) {
    if (!IsWakeEvent(e.code)) continue;
    std::fprintf(f, "  %.2f s  %s", e.time, EventName(e.code));
    if (e.hasDirection) std::fprintf(f, " from %.0f degrees", e.azimuth);
    std::fprintf(f, "\n");
  }
  std::fprintf(f, "requests: %d delivered, %d cancelled\n", delivered_, cancelled_);
  for (const Span& s : timeline_.requests) {
    if (s.delivered)
      std::fprintf(f, "  request-%d: %.2f s of speech (%.2f-%.2f s in the capture)\n", s.index, s.seconds, s.start,
                   s.end);
    else
      std::fprintf(f, "  cancelled at %.2f s (started %.2f s)\n", s.end, s.start);
  }
  if (utterances_ > 0) {
    std::fprintf(f, "wake utterances:");
    for (const Span& s : utterances) std::fprintf(f, " wake-%d (%.2f s)", s.index, s.seconds);
    std::fprintf(f, "\n");
  }
  std::fprintf(f, "real-time factors (processing time / capture time): stage 1 %.4f, stage 2 %.4f, stage 3 %.4f\n",
               rtf_[0], rtf_[1], rtf_[2]);
  for (const std::string& n : notes_) std::fprintf(f, "note: %s\n", n.c_str());
}

}  // namespace plover_replay
