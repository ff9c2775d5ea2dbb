// plover-replay: the front end's main job on a host. A multichannel 48 kHz
// capture goes through the three stages of libplover exactly as the device
// chains them (stage 1 in 10-ms blocks, its output into stages 2 and 3), and
// what the device heard comes out as files: the stages' audio, the events,
// each delivered request as Ogg Opus and WAV, and a timeline picture.
//
// Everything is written into a staging folder beside OUT_DIR first and moved
// into place only when the whole capture went through, so a bad capture or a
// failing stage never leaves half an output behind.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/config/w6_config.h"
#include "include/plover.h"
#include "tools/plover-replay/replay_output.h"

namespace {

using namespace plover_replay;

// Printed to standard output on --help; the command line rules in main follow it: exactly three
// positional arguments, and the switches take only 0 or 1.
const char kUsage[] =
    "usage: plover-replay [options] CONFIG_DIR CAPTURE.wav OUT_DIR\n"
    "\n"
    "Feeds a multichannel 48 kHz capture (microphones and loudspeaker references\n"
    "as CONFIG_DIR/w6ssp.cfg maps them; 16-, 24- or 32-bit integer or float WAV)\n"
    "through the front end's three stages in 10-ms blocks and writes into OUT_DIR\n"
    "(created if missing; a previous replay's outputs there are replaced):\n"
    "  stage1.wav            the echo-cancelled microphones, 16 kHz float\n"
    "  stage3.wav            the beamformed, gain-controlled 16-bit channel\n"
    "  events.jsonl          one JSON object per event: time in the capture (s),\n"
    "                        code, name, direction (degrees) where there is one,\n"
    "                        payload length\n"
    "  request-N.opus, .wav  each delivered request (Ogg Opus; decoded)\n"
    "  wake-N.opus, .wav     each wake-word utterance's debug audio\n"
    "  timeline.svg          beam waveform, voice activity, wake events with\n"
    "                        their directions and request spans over time\n"
    "  plover.log            the libraries' log lines\n"
    "A summary goes to standard output: events by kind, requests and their\n"
    "durations, the stages' real-time factors.\n"
    "\n"
    "Stage 2's switches (the echo condition comes from stage 1's result):\n"
    "  --awake[=0|1]     wake word wanted (default 1)\n"
    "  --sleep[=0|1]     sleep word wanted (default 0)\n"
    "  --asr[=0|1]       a spoken request wanted without a wake word (default 0)\n"
    "  --verbose         the libraries' log lines on standard error instead\n"
    "  --help            show this help\n"
    "\n"
    "Exit status: 0 on success, 1 when an input is bad or processing failed,\n"
    "2 for a usage error; errors are one line on standard error naming the file\n"
    "and the reason.\n";

// Returns 1 so callers can write `return Fail(...)` or `rc = Fail(...)`; in main a nonzero rc
// stops the block loop, skips Finish and Commit, and discards the staging folder.
int Fail(const std::string& message) {
  std::fprintf(stderr, "plover-replay: %s\n", message.c_str());
  return 1;
}

// A usage error: the command line itself is wrong (exit status 2).
int Usage(const std::string& message) {
  std::fprintf(stderr, "plover-replay: %s\n", message.c_str());
  return 2;
}

// "--awake", "--awake=1", "--awake=0".
bool ParseSwitch(const std::string& arg, const std::string& name, int* value, bool* bad) {
  // A bare switch name means on.
  if (arg == name) {
    *value = 1;
    return true;
  }
  // Only "name=" followed by a value matches here; "--awakes" or "--awake" with other trailing
  // text returns false, so main tries the next switch and finally reports an unknown option.
  if (arg.compare(0, name.size() + 1, name + "=") != 0) return false;
  const std::string v = arg.substr(name.size() + 1);
  // A value other than "0" or "1" still returns true, which ends main's switch chain, and *bad
  // makes main exit with a usage error.
  if (v != "0" && v != "1") {
    *bad = true;
    return true;
  }
  *value = v == "1";
  return true;
}

// What the tool needs of the configuration before it starts the stages.
struct Config {
  std::string file;
  int channels = 0;
  int bytes = 4;
  int outChannels = 0;
  bool codec = true;
};

// The fopen probe reports a missing or unreadable file with the system's reason before the
// w6_getkey_* lookups, which take only the path.
bool ReadConfig(const std::string& dir, Config* c, std::string* why) {
  c->file = dir + "/w6ssp.cfg";
  std::FILE* f = std::fopen(c->file.c_str(), "rb");
  if (f == nullptr) {
    *why = "cannot read " + c->file + ": " + std::strerror(errno);
    return false;
  }
  std::fclose(f);
  const char* file = c->file.c_str();
  c->channels = w6_getkey_int(file, "w6ssp", "w6ssp.mic.num", 16);
  c->bytes = w6_getkey_int(file, "w6ssp", "w6ssp.audio.bytes", 4);
  c->codec = w6_getkey_bool(file, "w6ssp", "w6ssp.codec", true);
  w6_mic_info* mics = w6_getmicinfo(file, "w6ssp", "w6ssp.aec.mics");
  // Only the count of w6ssp.aec.mics is kept: zero when w6_getmicinfo returns null, which the
  // check below turns into an error.
  c->outChannels = mics != nullptr ? mics->num : 0;
  w6_free_micinfo(mics);
  if (c->channels < 1 || c->channels > 64) {
    *why = c->file + ": w6ssp.mic.num must be 1 to 64";
    return false;
  }
  if (c->outChannels == 0) {
    *why = c->file + " names no microphones (w6ssp.aec.mics)";
    return false;
  }
  return true;
}

// Opens the capture and checks it against the configuration; on failure
// nothing is open and *why says what is wrong, in one line.
SNDFILE* OpenCapture(const std::string& path, const Config& cfg, SF_INFO* info, std::string* why) {
  // Same probe as in ReadConfig, so an unreadable path gets errno's reason rather than
  // libsndfile's.
  std::FILE* probe = std::fopen(path.c_str(), "rb");
  if (probe == nullptr) {
    *why = "cannot read " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  std::fclose(probe);
  *info = SF_INFO{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, info);
  if (f == nullptr) {
    *why = path + ": not a readable WAV file (" + sf_strerror(nullptr) + ")";
    return nullptr;
  }
  const int major = info->format & SF_FORMAT_TYPEMASK, sub = info->format & SF_FORMAT_SUBMASK;
  std::string problem;
  // Accepted containers are WAV, WAVE_FORMAT_EXTENSIBLE and RF64; the checks run in order and only
  // the first problem found is reported.
  if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_RF64) {
    problem = "not a WAV file";
  } else if (sub != SF_FORMAT_PCM_16 && sub != SF_FORMAT_PCM_24 && sub != SF_FORMAT_PCM_32 &&
             sub != SF_FORMAT_FLOAT && sub != SF_FORMAT_DOUBLE) {
    problem = "samples are neither 16-, 24- or 32-bit integers nor floats";
  } else if (info->samplerate != 48000) {
    problem = std::to_string(info->samplerate) + " Hz; the front end takes 48000 Hz captures";
  } else if (info->channels != cfg.channels) {
    problem = std::to_string(info->channels) + " channels, but " + cfg.file + " describes " +
              std::to_string(cfg.channels) + " (w6ssp.mic.num)";
  } else if (info->frames <= 0) {
    problem = "no samples";
  } else {
    // The remaining check is left to TruncationProblem; an empty result means the capture is
    // accepted.
    problem = TruncationProblem(path, *info);
  }
  // Any problem closes the handle, so a null return never leaves a file open.
  if (!problem.empty()) {
    sf_close(f);
    *why = path + ": " + problem;
    return nullptr;
  }
  return f;
}

// Stage 1's capture layout from 32-bit left-aligned samples.
void Pack(const int* in, int values, int bytes, int channels, std::vector<char>* out) {
  // A bytes setting of 3 gives 3 bytes per value; any other value gives 4. Output is
  // little-endian: with 3 bytes, v = 0x12345600 becomes u = 0x123456 and the bytes 56 34 12.
  out->resize(static_cast<size_t>(values) * (bytes == 3 ? 3 : 4));
  char* o = out->data();
  for (int i = 0; i < values; ++i) {
    const int32_t v = in[i];
    if (bytes == 3) {
      const uint32_t u = static_cast<uint32_t>(v) >> 8;
      *o++ = static_cast<char>(u & 0xFF);
      *o++ = static_cast<char>((u >> 8) & 0xFF);
      *o++ = static_cast<char>((u >> 16) & 0xFF);
    } else {
      // Ten channels carry the 24-bit value in the low bits of each word.
      const uint32_t u = channels == 10 ? static_cast<uint32_t>(v >> 8) : static_cast<uint32_t>(v);
      *o++ = static_cast<char>(u & 0xFF);
      *o++ = static_cast<char>((u >> 8) & 0xFF);
      *o++ = static_cast<char>((u >> 16) & 0xFF);
      *o++ = static_cast<char>((u >> 24) & 0xFF);
    }
  }
}

// The three stages' instances and stores, released in reverse.
class Stages {
 public:
  // Also runs when Start failed part way, so s3 or s2 may still be null here; instances are freed
  // first, then each stage's sysexit runs in the reverse order of sysinit.
  ~Stages() {
    w6ad3_free(s3);
    w6ad2_free(s2);
    w6ad1_free(s1);
    w6ad3_sysexit();
    w6ad2_sysexit();
    w6ad1_sysexit();
  }
  // All three sysinit calls always run. Creation stops at the first stage that fails, *why names
  // that stage, and the result is true only when all three instances exist.
  bool Start(const std::string& dir, std::string* why) {
    w6ad1_sysinit(dir.c_str());
    w6ad2_sysinit(dir.c_str());
    w6ad3_sysinit(dir.c_str());
    s1 = w6ad1_create();
    if (s1 == nullptr) *why = "stage 1 cannot start with " + dir;
    if (s1 != nullptr) s2 = w6ad2_create();
    if (s1 != nullptr && s2 == nullptr) *why = "stage 2 cannot start with " + dir;
    if (s2 != nullptr) s3 = w6ad3_create();
    if (s2 != nullptr && s3 == nullptr) *why = "stage 3 cannot start with " + dir;
    return s3 != nullptr;
  }
  // Public so main passes the handles straight to the w6adN calls.
  void* s1 = nullptr;
  void* s2 = nullptr;
  void* s3 = nullptr;
};

class Progress {
 public:
  // The bar is drawn only for captures longer than 5 s and only when standard error is a terminal.
  Progress(double seconds) : on_(seconds > 5.0 && isatty(2)), seconds_(seconds) {}
  void Show(double at) {
    if (!on_) return;
    // E.g. at 3.0 s of 12.0 s, pct is 25 and filled is 25 * 30 / 100 = 7 of the 30 cells.
    const int pct = static_cast<int>(100.0 * at / seconds_);
    // Redrawing only when the whole percent changes keeps writes to about 100 per run.
    if (pct == last_) return;
    last_ = pct;
    const int filled = pct * 30 / 100;
    // %.*s prints `filled` marks from the 30-character string and %*s pads the rest with blanks;
    // \r overwrites the previous bar.
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%  %.1f / %.1f s", filled, "##############################", 30 - filled, "",
                 pct, at, seconds_);
    std::fflush(stderr);
  }
  void Done() {
    // The newline is written only if a bar was drawn, so output that follows starts on a fresh
    // line.
    if (on_ && last_ >= 0) std::fputs("\n", stderr);
  }

 private:
  bool on_;
  double seconds_;
  int last_ = -1;
};

// Float captures as 32-bit left-aligned integers (full scale 1.0 is 2^31):
// libsndfile would round the floats to integers unscaled, or scale them by
// the file's peak.
sf_count_t ReadFloatsAsInts(SNDFILE* f, int channels, std::vector<float>* scratch, int* out, sf_count_t frames,
                            long long* clipped) {
  // The scratch buffer must hold frames * channels floats; main sizes it to one full block.
  const sf_count_t got = sf_readf_float(f, scratch->data(), frames);
  const size_t n = static_cast<size_t>(got > 0 ? got : 0) * channels;
  for (size_t i = 0; i < n; ++i) {
    const double v = static_cast<double>((*scratch)[i]) * 2147483648.0;
    // The negated test also catches NaN, which becomes 0; larger values saturate at 2^31 - 1 and
    // smaller ones at -2^31. E.g. 0.5 becomes 1073741824, while exactly -1.0 takes this path and
    // becomes -2^31.
    if (!(v < 2147483647.0 && v > -2147483648.0)) {
      ++*clipped;
      out[i] = v != v ? 0 : v > 0 ? 2147483647 : -2147483647 - 1;
    } else {
      out[i] = static_cast<int>(std::lrint(v));
    }
  }
  // May be fewer frames than asked for; main treats any shortfall as a read error.
  return got;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  Switches sw;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    bool bad = false;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--verbose") {
      verbose = true;
    } else if (ParseSwitch(a, "--awake", &sw.awake, &bad) || ParseSwitch(a, "--sleep", &sw.sleep, &bad) ||
               ParseSwitch(a, "--asr", &sw.asr, &bad)) {
      if (bad) return Usage(a + ": a switch is 0 or 1");
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option " + a + " (see --help)");
    } else {
      args.push_back(a);
    }
  }
  // Options and positional arguments may come in any order; only the count of positional arguments
  // is checked.
  if (args.size() != 3) return Usage("usage: plover-replay [options] CONFIG_DIR CAPTURE.wav OUT_DIR (see --help)");
  const std::string cfgDir = args[0], capturePath = args[1], outDir = args[2];

  // Everything about the inputs is checked before anything is written.
  std::string why;
  Config cfg;
  if (!ReadConfig(cfgDir, &cfg, &why)) return Fail(why);
  SF_INFO info;
  SNDFILE* capture = OpenCapture(capturePath, cfg, &info, &why);
  if (capture == nullptr) return Fail(why);
  OutputDir out(outDir);
  // The capture is closed here because the early return bypasses the sf_close further down.
  if (!out.Prepare(&why)) {
    sf_close(capture);
    return Fail(why);
  }

  // The libraries log into the outputs (or, asked, to standard error); stage
  // 1's debug folder is made inside the staging folder and dropped there.
  const bool logToFile = !verbose && std::getenv("KESTREL_LOG") == nullptr;
  // An existing KESTREL_LOG is left as it is, and --verbose leaves the variable unset, so the
  // libraries' log lines go to standard error.
  if (logToFile) setenv("KESTREL_LOG", out.Staged("plover.log").c_str(), 1);
  // The debug folder lives inside the staging folder, so it is discarded along with it on failure.
  if (std::getenv("PLOVER_DEBUG_DIR") == nullptr) setenv("PLOVER_DEBUG_DIR", out.Staged("debug").c_str(), 1);

  const double duration = static_cast<double>(info.frames) / info.samplerate;
  Recorder rec(out, cfg.codec, cfg.outChannels, duration, capturePath);
  int rc = 0;
  {
    // Scoped so the stages are freed and exited before the capture is closed and the recorder
    // finishes the outputs.
    Stages st;
    // On a start failure rc is nonzero, so the loop below never runs, but the progress and timing
    // steps after it still do.
    if (!st.Start(cfgDir, &why)) {
      // The log file goes with the staging folder: point at --verbose.
      rc = Fail(why + (logToFile ? " (--verbose shows why)" : ""));
    } else if (!rec.Open(&why)) {
      rc = Fail(why);
    }
    Progress progress(duration);
    constexpr int kBlock = 480;  // 10 ms at 48 kHz
    std::vector<int> frames(static_cast<size_t>(kBlock) * info.channels);
    std::vector<float> floatFrames(frames.size());
    const int sub = info.format & SF_FORMAT_SUBMASK;
    const bool floats = sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
    long long clipped = 0;
    std::vector<char> bytes;
    std::chrono::steady_clock::duration t1{}, t2{}, t3{};
    sf_count_t done = 0;
    while (rc == 0 && done < info.frames) {
      // The last block may be short: a 1000-frame capture is read as 480, 480 and 40 frames.
      const sf_count_t want = std::min<sf_count_t>(kBlock, info.frames - done);
      const sf_count_t got = floats ? ReadFloatsAsInts(capture, info.channels, &floatFrames, frames.data(), want, &clipped)
                                    : sf_readf_int(capture, frames.data(), want);
      if (got != want) {
        rc = Fail(capturePath + ": read error after " + std::to_string(done) + " frames (" + sf_strerror(capture) + ")");
        break;
      }
      done += got;
      // The value count is frames times channels, because the buffer holds interleaved samples.
      Pack(frames.data(), static_cast<int>(got) * info.channels, cfg.bytes, info.channels, &bytes);
      // The timestamp is the end of the block just read, and it is used for this block's energy
      // and events.
      const double now = static_cast<double>(done) / info.samplerate;

      auto a = std::chrono::steady_clock::now();
      const char* o1 = nullptr;
      int n1 = 0;
      // Stage 1's return value is the echo condition that stage 2 takes. Its output may be empty
      // for a block, in which case stages 2 and 3 are not fed.
      const int echo = w6ad1_putdata2(st.s1, bytes.data(), static_cast<int>(bytes.size()), &o1, &n1);
      auto b = std::chrono::steady_clock::now();
      t1 += b - a;
      if (n1 > 0 && o1 != nullptr) {
        rec.Stage1(o1, n1, now);
        a = std::chrono::steady_clock::now();
        w6ad2_putaudiodata2(st.s2, o1, n1, echo, sw.awake, sw.sleep, sw.asr);
        w6ad_msg_block** msgs = nullptr;
        int count = 0;
        // Messages are collected after every stage 2 call. Recording stops at the first event the
        // recorder rejects, which ends the loop through rc.
        w6ad2_getmsg2(st.s2, &msgs, &count);
        const float energy = w6ad2_getenergy_Lastframe(st.s2), threshold = w6ad2_getenergy_Threshold(st.s2);
        b = std::chrono::steady_clock::now();
        t2 += b - a;
        rec.Energy(now, energy, threshold);
        for (int k = 0; k < count && rc == 0; ++k) {
          if (!rec.Event(*msgs[k], now, &why)) rc = Fail(why);
        }
        a = std::chrono::steady_clock::now();
        char* o3 = nullptr;
        int n3 = 0;
        // Stage 3 is fed stage 1's output, the same buffer stage 2 received, not anything from
        // stage 2.
        w6ad3_putdata2(st.s3, o1, n1, &o3, &n3);
        b = std::chrono::steady_clock::now();
        t3 += b - a;
        if (n3 > 0 && o3 != nullptr) rec.Stage3(o3, n3);
      }
      progress.Show(now);
    }
    progress.Done();
    // Clipping is only reported in the output, not treated as an error.
    if (clipped > 0) rec.Note(std::to_string(clipped) + " float samples beyond full scale were clipped");
    rec.SetTimes(Seconds(t1), Seconds(t2), Seconds(t3));
  }
  sf_close(capture);
  // Finish runs only when every block went through, and Commit only after Finish succeeds.
  if (rc == 0 && !rec.Finish(sw, &why)) rc = Fail(why);
  if (rc == 0 && !out.Commit(&why)) rc = Fail(why);
  if (rc != 0) {
    // Any failure from here or from earlier steps drops the staging folder, so OUT_DIR keeps none
    // of this run's outputs.
    out.Discard();
    return rc;
  }
  rec.PrintSummary(stdout);
  return 0;
}
