// plover-scene: synthesises the raw 48 kHz capture of a far-field device
// for the front end: a ring of microphones hears the device's own music
// through a small room, room noise, a talker who says the built-in tone word
// from a chosen direction and then a spoken command, then quiet. The truth
// (where the word and the command are, and the talker's direction) goes into
// a JSON file beside the capture, so a replay can be checked against it.
//
// Everything is built at 16 kHz on the front end's float scale (full scale
// 2^21) and interpolated to 48 kHz at the end: the talker's arrival at each
// microphone is a fractional delay of the same band-limited track, and the
// references stay exactly zero until the music starts, which the front end's
// microphone check needs for its first second.
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/config/w6_config.h"
#include "include/kestrel.h"
#include "fixtures/wake_fixture.h"

namespace {

constexpr int kRate = 16000;
constexpr int kCaptureRate = 48000;
constexpr double kPi = 3.14159265358979323846;
constexpr double kSound = 343.3;     // m/s
constexpr double kFullScale = 2097152.0;  // the front end's float scale
// With 6 or 8 channels the front end takes odd channels as sampled one
// 96 kHz period late; the scene samples them so.
constexpr double kOddDelay = 1.0416667e-5;

const char kUsage[] =
    "usage: plover-scene OUT.wav [options]\n"
    "\n"
    "Synthesises a 48 kHz capture for the front end (plover-replay): a ring of\n"
    "microphones and two loudspeaker references; quiet playback first (the\n"
    "front end checks its microphones then), music through a simulated room,\n"
    "room noise, the built-in tone wake word (\"tones\") from a chosen direction,\n"
    "a spoken command, then quiet. Writes OUT.wav (24-bit) and the truth as\n"
    "JSON beside it (OUT.json: word and command spans in seconds, direction).\n"
    "\n"
    "  --write-config DIR  write the example configuration into DIR (created if\n"
    "                    missing): the repository's w6ssp.cfg and vt.new.cfg, the\n"
    "                    tone word's model for a room with playback (tones.nnet,\n"
    "                    tones.nnet.prior) and its phone table (tones.phones); the\n"
    "                    capture is made for it\n"
    "  --config DIR      take channel count, microphones (w6ssp.aec.mics), their\n"
    "                    positions and the references (w6ssp.aec.ref.mics) from\n"
    "                    DIR/w6ssp.cfg; default: the example configuration (six\n"
    "                    microphones on a 5-cm ring, channels 0-5; references 6, 7)\n"
    "  --azimuth DEG     the talker's direction, counter-clockwise from the x\n"
    "                    axis (default 60)\n"
    "  --command FILE    the spoken command, a mono WAV file (default: the\n"
    "                    repository's \"turn on the kitchen light\")\n"
    "  --talker-db DB    the talker's level at the microphones, dB below full\n"
    "                    scale, RMS over the word (default 48)\n"
    "  --music-db DB     each reference's level, dB below full scale (default 46;\n"
    "                    \"off\" for no music)\n"
    "  --noise-db DB     room noise at each microphone (default 76)\n"
    "  --quiet S         seconds of quiet playback first (default 1.25, at least 1)\n"
    "  --lead S          seconds of music before the word (default 2; the echo\n"
    "                    canceller is still learning the room before that)\n"
    "  --duck DB         the music turns down by DB once the word is said\n"
    "                    (default 20)\n"
    "  --seed N          noise and music seed (default 1)\n"
    "  --help            show this help\n"
    "\n"
    "Exit status: 0 on success, 1 when an input is bad or processing failed,\n"
    "2 for a usage error; errors are one line on standard error naming the file\n"
    "and the reason.\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "plover-scene: %s\n", message.c_str());
  return 1;
}

// A usage error: the command line itself is wrong (exit status 2).
int Usage(const std::string& message) {
  std::fprintf(stderr, "plover-scene: %s\n", message.c_str());
  return 2;
}

bool ParseDouble(const char* text, double lo, double hi, double* v) {
  errno = 0;
  char* end = nullptr;
  const double x = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !(x >= lo && x <= hi)) return false;
  *v = x;
  return true;
}

// A reproducible stream of uniform and Gaussian numbers.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 2862933555777941757ULL + 3037000493ULL) {}
  double Uniform() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return ((state_ >> 11) + 0.5) / 9007199254740992.0;
  }
  double Gauss() { return std::sqrt(-2.0 * std::log(Uniform())) * std::cos(2.0 * kPi * Uniform()); }

 private:
  uint64_t state_;
};

double Rms(const std::vector<float>& x, size_t from, size_t to) {
  double s = 0.0;
  to = std::min(to, x.size());
  for (size_t i = from; i < to; ++i) s += static_cast<double>(x[i]) * x[i];
  return to > from ? std::sqrt(s / static_cast<double>(to - from)) : 0.0;
}

double FromDb(double dbBelowFullScale) { return kFullScale * std::pow(10.0, -dbBelowFullScale / 20.0); }

// x read at 48 kHz from `lead` (16-kHz samples, fractional) on: Hann-
// windowed sinc, 32 taps each side. The fractional part repeats every three
// output samples, so three kernels serve the whole track; exact zeros stay
// zero, so silent references remain silent.
std::vector<double> Upsample3(const std::vector<float>& x, double lead, int n48) {
  constexpr int kHalf = 32;
  double kernel[3][2 * kHalf];
  int base[3];
  for (int p = 0; p < 3; ++p) {
    const double t = p / 3.0 + lead;
    base[p] = static_cast<int>(std::floor(t));
    for (int k = 0; k < 2 * kHalf; ++k) {
      const double d = t - (base[p] - kHalf + 1 + k);
      const double s = std::fabs(d) < 1e-12 ? 1.0 : std::sin(kPi * d) / (kPi * d);
      kernel[p][k] = s * (0.5 + 0.5 * std::cos(kPi * d / kHalf));
    }
  }
  std::vector<double> y(n48, 0.0);
  const int n = static_cast<int>(x.size());
  for (int j = 0; j < n48; ++j) {
    const int p = j % 3;
    const int first = base[p] + j / 3 - kHalf + 1;
    double acc = 0.0;
    for (int k = std::max(0, -first); k < 2 * kHalf && first + k < n; ++k) acc += x[first + k] * kernel[p][k];
    y[j] = acc;
  }
  return y;
}

// Music-like playback at 16 kHz: chords of harmonic notes that change every
// 400 ms, each note struck and decaying, with a soft hi-hat; never silent,
// and different on each reference so the canceller can tell them apart.
std::vector<float> Music(int n, int reference, double rms, uint64_t seed) {
  Random r(seed * 31 + static_cast<uint64_t>(reference) + 7);
  std::vector<float> x(n, 0.0f);
  static const int kChords[4][3] = {{0, 4, 7}, {5, 9, 12}, {7, 11, 14}, {-3, 0, 4}};
  const int chordLen = kRate * 2 / 5;
  const double base = reference == 0 ? 220.0 : 110.0;
  for (int c0 = 0; c0 < n; c0 += chordLen) {
    const int* chord = kChords[(c0 / chordLen + reference) % 4];
    for (int k = 0; k < 3; ++k) {
      const double f = base * std::pow(2.0, chord[k] / 12.0);
      const double phase = r.Uniform() * 2.0 * kPi;
      for (int i = c0; i < std::min(n, c0 + chordLen); ++i) {
        const double t = static_cast<double>(i - c0) / kRate;
        const double env = std::exp(-3.0 * t) * std::min(1.0, t * 200.0);
        double v = 0.0;
        for (int h = 1; h <= 6 && f * h < 7000.0; ++h) v += std::sin(2.0 * kPi * f * h * t + phase * h) / h;
        x[i] += static_cast<float>(env * v);
      }
    }
    // Hi-hat: a short burst of differenced noise at every chord and between.
    for (int hit = c0; hit < std::min(n, c0 + chordLen); hit += chordLen / 2) {
      double prev = 0.0;
      for (int i = hit; i < std::min(n, hit + 800); ++i) {
        const double g = r.Gauss();
        x[i] += static_cast<float>(0.3 * std::exp(-(i - hit) / 150.0) * (g - prev));
        prev = g;
      }
    }
  }
  const double now = Rms(x, 0, x.size());
  if (now > 0.0)
    for (float& v : x) v = static_cast<float>(v * rms / now);
  return x;
}

// The room between one loudspeaker and one microphone: a direct path a few
// samples long and a sparse tail of reflections that dies out within about
// 100 ms (inside the canceller's 128-ms filter).
struct EchoPath {
  std::vector<int> delay;
  std::vector<float> gain;
};

EchoPath MakeEchoPath(int mic, int reference, Random* r) {
  EchoPath p;
  p.delay.push_back(6 + (mic + 2 * reference) % 5);
  p.gain.push_back(static_cast<float>(0.5 + 0.04 * mic - 0.1 * reference));
  for (int k = 0; k < 80; ++k) {
    const int d = 24 + static_cast<int>(r->Uniform() * 1500);
    p.delay.push_back(d);
    p.gain.push_back(static_cast<float>(0.25 * std::exp(-d / 400.0) * r->Gauss()));
  }
  return p;
}

void AddEcho(const std::vector<float>& ref, const EchoPath& p, std::vector<float>* mic) {
  const int n = static_cast<int>(mic->size());
  for (size_t k = 0; k < p.delay.size(); ++k) {
    const int d = p.delay[k];
    const float g = p.gain[k];
    for (int i = d; i < n; ++i) (*mic)[i] += g * ref[i - d];
  }
}

struct Layout {
  int channels = 8;
  std::vector<int> mics = {0, 1, 2, 3, 4, 5};
  std::vector<int> refs = {6, 7};
  std::vector<double> pos;  // x, y, z per channel slot (metres)
};

Layout ExampleLayout() {
  Layout l;
  l.pos.assign(3 * l.channels, 0.0);
  for (int m = 0; m < 6; ++m) {
    l.pos[3 * m] = 0.05 * std::cos(m * kPi / 3.0);
    l.pos[3 * m + 1] = 0.05 * std::sin(m * kPi / 3.0);
  }
  return l;
}

std::vector<int> ReadList(const std::string& file, const char* key) {
  std::vector<int> v;
  w6_mic_info* l = w6_getmicinfo(file.c_str(), "w6ssp", key);
  if (l != nullptr)
    for (int i = 0; i < l->num; ++i) v.push_back(l->ids[i]);
  w6_free_micinfo(l);
  return v;
}

bool ReadLayout(const std::string& dir, Layout* l, std::string* why) {
  const std::string file = dir + "/w6ssp.cfg";
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) {
    *why = "cannot read " + file + ": " + std::strerror(errno);
    return false;
  }
  std::fclose(f);
  l->channels = w6_getkey_int(file.c_str(), "w6ssp", "w6ssp.mic.num", 16);
  l->mics = ReadList(file, "w6ssp.aec.mics");
  l->refs = ReadList(file, "w6ssp.aec.ref.mics");
  if (l->channels < 1 || l->channels > 64) {
    *why = file + ": w6ssp.mic.num must be 1 to 64";
    return false;
  }
  if (l->mics.empty() || l->refs.empty()) {
    *why = file + " names no microphones (w6ssp.aec.mics) or no references (w6ssp.aec.ref.mics)";
    return false;
  }
  l->pos.assign(3 * l->channels, 0.0);
  for (int c : l->mics) {
    if (c < 0 || c >= l->channels) {
      *why = file + ": microphone " + std::to_string(c) + " is not below w6ssp.mic.num";
      return false;
    }
    const std::string key = "w6ssp.mic.pos." + std::to_string(c);
    const std::vector<std::string> xyz = w6_strsplit(w6_getkey(file.c_str(), "w6ssp", key.c_str()), ",");
    if (xyz.size() < 3) {
      *why = file + ": " + key + " needs three numbers";
      return false;
    }
    for (int k = 0; k < 3; ++k) l->pos[3 * c + k] = std::strtod(xyz[k].c_str(), nullptr);
  }
  for (int c : l->refs)
    if (c < 0 || c >= l->channels) {
      *why = file + ": reference " + std::to_string(c) + " is not below w6ssp.mic.num";
      return false;
    }
  return true;
}

bool ReadCommand(const std::string& path, std::vector<float>* x, std::string* why) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *why = "cannot read the command " + path + ": " + std::strerror(errno);
    return false;
  }
  std::fclose(f);
  // The library's reader converts to 16 kHz on the 16-bit scale, the scale
  // the tone word is built on.
  w6_aud_data* aud = w6_aud_in(path.c_str(), kRate);
  if (aud == nullptr || aud->channels != 1 || aud->samples < kRate / 10) {
    w6_aud_free(aud);
    *why = "the command " + path + " is not a mono WAV file of at least 0.1 s";
    return false;
  }
  x->assign(aud->data[0], aud->data[0] + aud->samples);
  w6_aud_free(aud);
  return true;
}

bool CopyFile(const std::string& from, const std::string& to, std::string* why) {
  std::FILE* in = std::fopen(from.c_str(), "rb");
  if (in == nullptr) {
    *why = "cannot read " + from + ": " + std::strerror(errno);
    return false;
  }
  std::FILE* out = std::fopen(to.c_str(), "wb");
  bool ok = out != nullptr;
  char buf[4096];
  size_t n;
  while (ok && (n = std::fread(buf, 1, sizeof(buf), in)) > 0) ok = std::fwrite(buf, 1, n, out) == n;
  std::fclose(in);
  if (out != nullptr) ok = std::fclose(out) == 0 && ok;
  if (!ok) *why = "cannot write " + to;
  return ok;
}

// The repository's example configuration with the tone word's model and
// phone table beside it. The model is the one for rooms with playback: a
// tone needs a smaller lead over the other bands than in a quiet room, since
// what the echo canceller leaves of the music fills them.
bool WriteExampleConfig(const std::string& dir, std::string* why) {
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    *why = "cannot create " + dir + ": " + std::strerror(errno);
    return false;
  }
  const std::string src = PLOVER_SCENE_EXAMPLE_CONFIG;
  if (!CopyFile(src + "/w6ssp.cfg", dir + "/w6ssp.cfg", why) || !CopyFile(src + "/vt.new.cfg", dir + "/vt.new.cfg", why))
    return false;
  constexpr float kPlaybackMargin = 5.0f;
  if (!kestrel_fixtures::ToneWord::WriteModel(dir + "/tones.nnet", kPlaybackMargin) ||
      !kestrel_fixtures::ToneWord::WritePhoneTable(dir + "/tones.phones")) {
    *why = "cannot write the tone word's model into " + dir;
    return false;
  }
  return true;
}

std::string JsonText(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '"' || c == '\\') o += '\\';
    if (static_cast<unsigned char>(c) >= 0x20) o += c;
  }
  return o;
}

std::string JsonPath(const std::string& wav) {
  const size_t dot = wav.rfind('.');
  const size_t slash = wav.rfind('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return wav.substr(0, dot) + ".json";
  return wav + ".json";
}

}  // namespace

int main(int argc, char** argv) {
  std::string out, configDir, writeConfig;
  std::string command = PLOVER_SCENE_COMMAND;
  double azimuth = 60.0, talkerDb = 48.0, musicDb = 46.0, noiseDb = 76.0, quietS = 1.25, musicLeadS = 2.0, duckDb = 20.0, seed = 1.0;
  bool music = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    const bool hasValue = i + 1 < argc;
    const char* v = hasValue ? argv[i + 1] : "";
    if (a == "--config" || a == "--command" || a == "--write-config") {
      if (!hasValue) return Usage(a + " needs a value");
      (a == "--config" ? configDir : a == "--command" ? command : writeConfig) = v;
    } else if (a == "--azimuth") {
      if (!hasValue || !ParseDouble(v, -360.0, 360.0, &azimuth)) return Usage("--azimuth needs degrees (-360 to 360)");
    } else if (a == "--talker-db") {
      if (!hasValue || !ParseDouble(v, 0.0, 120.0, &talkerDb)) return Usage("--talker-db needs 0 to 120");
    } else if (a == "--music-db") {
      if (hasValue && std::strcmp(v, "off") == 0) {
        music = false;
      } else if (!hasValue || !ParseDouble(v, 0.0, 120.0, &musicDb)) {
        return Usage("--music-db needs 0 to 120 or off");
      }
    } else if (a == "--noise-db") {
      if (!hasValue || !ParseDouble(v, 0.0, 140.0, &noiseDb)) return Usage("--noise-db needs 0 to 140");
    } else if (a == "--quiet") {
      if (!hasValue || !ParseDouble(v, 1.0, 60.0, &quietS)) return Usage("--quiet needs 1 to 60 seconds");
    } else if (a == "--lead") {
      if (!hasValue || !ParseDouble(v, 0.0, 60.0, &musicLeadS)) return Usage("--lead needs 0 to 60 seconds");
    } else if (a == "--duck") {
      if (!hasValue || !ParseDouble(v, 0.0, 120.0, &duckDb)) return Usage("--duck needs 0 to 120 dB");
    } else if (a == "--seed") {
      if (!hasValue || !ParseDouble(v, 0.0, 1e9, &seed) || seed != std::floor(seed))
        return Usage("--seed needs a whole number");
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option " + a + " (see --help)");
    } else if (out.empty()) {
      out = a;
      continue;
    } else {
      return Usage("more than one output file given (see --help)");
    }
    ++i;
  }
  if (out.empty()) return Usage("no output file given (see --help)");
  if (std::getenv("KESTREL_LOG") == nullptr) setenv("KESTREL_LOG", "off", 1);

  std::string why;
  if (!writeConfig.empty()) {
    if (!configDir.empty()) return Usage("--write-config writes the example configuration: no --config with it");
    if (!WriteExampleConfig(writeConfig, &why)) return Fail(why);
    configDir = writeConfig;
  }
  Layout layout = ExampleLayout();
  if (!configDir.empty() && !ReadLayout(configDir, &layout, &why)) return Fail(why);
  std::vector<float> speech;
  if (!ReadCommand(command, &speech, &why)) return Fail(why);

  // The talker's track at 16 kHz: the tone word after the music's lead,
  // 100 ms, the command, then 1.5 s of quiet.
  const uint64_t s = static_cast<uint64_t>(seed);
  kestrel_fixtures::Scene word(static_cast<unsigned>(s) + 1);
  word.Tones();
  const int quiet = static_cast<int>(quietS * kRate);
  const int wordAt = quiet + static_cast<int>(musicLeadS * kRate);
  const int commandAt = wordAt + word.wordEnd + kRate / 10;
  const int length = commandAt + static_cast<int>(speech.size()) + kRate * 3 / 2;
  std::vector<float> talker(length, 0.0f);
  const double wordRms = Rms(word.samples, word.wordStart, word.wordEnd);
  const double gain = FromDb(talkerDb) / wordRms;
  for (int i = word.wordStart; i < word.wordEnd; ++i) talker[wordAt + i] = static_cast<float>(gain * word.samples[i]);
  // The command at the word's loudness (its voiced parts as loud as a tone).
  double speechPeakRms = 0.0;
  for (size_t i = 0; i + 320 <= speech.size(); i += 160) speechPeakRms = std::max(speechPeakRms, Rms(speech, i, i + 320));
  const double speechGain = speechPeakRms > 0.0 ? FromDb(talkerDb) / speechPeakRms : 0.0;
  for (size_t i = 0; i < speech.size(); ++i) talker[commandAt + i] = static_cast<float>(speechGain * speech[i]);

  // The references and what every microphone hears of them, plus noise.
  Random r(s + 11);
  std::vector<std::vector<float>> refs(layout.refs.size(), std::vector<float>(length, 0.0f));
  std::vector<std::vector<float>> room(layout.mics.size(), std::vector<float>(length, 0.0f));
  for (size_t k = 0; k < refs.size() && music; ++k) {
    const std::vector<float> m = Music(length - quiet, static_cast<int>(k), FromDb(musicDb), s);
    std::copy(m.begin(), m.end(), refs[k].begin() + quiet);
    // The device turns its music down once it has heard its word, as a
    // listening device does (over 100 ms, from 200 ms after the word).
    const int duckAt = wordAt + word.wordEnd + kRate / 5;
    const double duck = std::pow(10.0, -duckDb / 20.0);
    for (int i = duckAt; i < length; ++i)
      refs[k][i] *= static_cast<float>(1.0 - (1.0 - duck) * std::min(1.0, (i - duckAt) / (kRate / 10.0)));
  }
  const double noise = FromDb(noiseDb);
  for (size_t m = 0; m < room.size(); ++m) {
    for (size_t k = 0; k < refs.size() && music; ++k) AddEcho(refs[k], MakeEchoPath(static_cast<int>(m), static_cast<int>(k), &r), &room[m]);
    for (float& v : room[m]) v += static_cast<float>(noise * r.Gauss());
  }

  // 48 kHz, 24-bit: each microphone reads the talker's wave at its own
  // arrival time (nearer microphones earlier) and its own sampling instant.
  const int n48 = length * 3;
  const double az = azimuth * kPi / 180.0;
  std::vector<int32_t> frames(static_cast<size_t>(n48) * layout.channels, 0);
  auto store = [&](int channel, int j, double v) {
    const double q = std::max(-8388608.0, std::min(8388607.0, std::round(v * 4.0)));  // 24-bit integer
    frames[static_cast<size_t>(j) * layout.channels + channel] = static_cast<int32_t>(q) * 256;
  };
  const bool oddLate = layout.channels == 6 || layout.channels == 8;
  for (size_t m = 0; m < layout.mics.size(); ++m) {
    const int c = layout.mics[m];
    const double late = oddLate && c % 2 ? kOddDelay * kRate : 0.0;
    const double lead = (layout.pos[3 * c] * std::cos(az) + layout.pos[3 * c + 1] * std::sin(az)) / kSound * kRate;
    const std::vector<double> direct = Upsample3(talker, late + lead, n48), rest = Upsample3(room[m], late, n48);
    for (int j = 0; j < n48; ++j) store(c, j, direct[j] + rest[j]);
  }
  for (size_t k = 0; k < refs.size(); ++k) {
    const int c = layout.refs[k];
    const double late = oddLate && c % 2 ? kOddDelay * kRate : 0.0;
    const std::vector<double> played = Upsample3(refs[k], late, n48);
    for (int j = 0; j < n48; ++j) store(c, j, played[j]);
  }

  SF_INFO info{};
  info.samplerate = kCaptureRate;
  info.channels = layout.channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
  SNDFILE* f = sf_open(out.c_str(), SFM_WRITE, &info);
  if (f == nullptr) return Fail("cannot write " + out + ": " + sf_strerror(nullptr));
  const sf_count_t wrote = sf_writef_int(f, frames.data(), n48);
  const int closed = sf_close(f);
  if (wrote != n48 || closed != 0) {
    std::remove(out.c_str());
    return Fail("cannot write " + out);
  }

  const std::string json = JsonPath(out);
  std::FILE* t = std::fopen(json.c_str(), "w");
  bool ok = t != nullptr;
  if (ok) {
    ok = std::fprintf(t,
                      "{\"capture\": \"%s\", \"rate\": %d, \"channels\": %d, \"seconds\": %.3f,\n"
                      " \"music_from\": %.3f, \"azimuth\": %.1f,\n"
                      " \"word\": {\"text\": \"tones\", \"start\": %.3f, \"end\": %.3f},\n"
                      " \"command\": {\"start\": %.3f, \"end\": %.3f}}\n",
                      JsonText(out).c_str(), kCaptureRate, layout.channels, static_cast<double>(length) / kRate,
                      music ? static_cast<double>(quiet) / kRate : -1.0, azimuth,
                      static_cast<double>(wordAt + word.wordStart) / kRate,
                      static_cast<double>(wordAt + word.wordEnd) / kRate, static_cast<double>(commandAt) / kRate,
                      static_cast<double>(commandAt + speech.size()) / kRate) > 0;
    ok = std::fclose(t) == 0 && ok;
  }
  if (!ok) {
    std::remove(out.c_str());
    std::remove(json.c_str());
    return Fail("cannot write " + json);
  }
  std::printf("%s: %.2f s, %d channels at 48 kHz; the word \"tones\" at %.2f-%.2f s from %.0f degrees, "
              "the command at %.2f-%.2f s (truth in %s)\n",
              out.c_str(), static_cast<double>(length) / kRate, layout.channels,
              static_cast<double>(wordAt + word.wordStart) / kRate, static_cast<double>(wordAt + word.wordEnd) / kRate,
              azimuth, static_cast<double>(commandAt) / kRate,
              static_cast<double>(commandAt + speech.size()) / kRate, json.c_str());
  return 0;
}
