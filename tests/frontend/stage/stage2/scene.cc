/*
 * Builds the stage-2 test inputs and drives an instance with them. Positions puts kMics
 * microphones on a circle, and Render turns one talker track into an interleaved multichannel
 * capture: a per-microphone arrival lead, independent noise, and marks on the first instant. Track
 * appends quiet Gaussian noise, a tone word or noisy speech to one growing sample vector.
 * ConfigDir writes a model, a phone table and both configuration files into a fresh temporary
 * directory, and points PLOVER_DEBUG_DIR inside it until it is destroyed. RunBlocks feeds a
 * capture block by block with per-block switches and gathers the messages each block produced.
 */
#include "tests/frontend/stage/stage2/scene.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "include/kestrel.h"
#include "include/plover.h"
#include "fixtures/wake_fixture.h"

namespace stage2_scene {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Stage 1's converter samples odd microphones one 96-kHz period late.
constexpr double kOddDelay = 1.0416667e-5;

// x at the fractional position t (Hann-windowed sinc, 32 taps each side).
double Interpolate(const std::vector<float>& x, double t) {
  constexpr int kHalf = 32;
  const int c = static_cast<int>(std::floor(t));
  double acc = 0.0;
  // Up to 64 taps from floor(t)-31 to floor(t)+32; indices outside x count as zero. For t = 10.25
  // they run from 0 (clipped from -21) to 42.
  for (int i = c - kHalf + 1; i <= c + kHalf; ++i) {
    if (i < 0 || i >= static_cast<int>(x.size())) continue;
    const double d = t - i;
    // The d == 0 guard avoids 0/0 at integer t, where the sum comes out close to x[t].
    const double s = d == 0.0 ? 1.0 : std::sin(kPi * d) / (kPi * d);
    // The Hann weight falls to zero at |d| = 32, so the window's edges add nothing.
    acc += x[i] * s * (0.5 + 0.5 * std::cos(kPi * d / kHalf));
  }
  return acc;
}

}  // namespace

std::vector<float> Positions() {
  std::vector<float> p;
  for (int m = 0; m < kMics; ++m) {
    // Equal angles on a circle with z = 0, stored as x,y,z triples that Render and ConfigDir read
    // at 3*m.
    const double a = 2.0 * kPi * m / kMics;
    p.push_back(static_cast<float>(kRadius * std::cos(a)));
    p.push_back(static_cast<float>(kRadius * std::sin(a)));
    p.push_back(0.0f);
  }
  return p;
}

std::vector<float> Render(const std::vector<float>& talker, double azimuthDeg, float micNoise, unsigned seed,
                          const std::vector<float>& marks) {
  const std::vector<float> pos = Positions();
  const double az = azimuthDeg * kPi / 180.0;
  const int n = static_cast<int>(talker.size());
  // Interleaved: instant j of microphone m sits at j*kMics+m.
  std::vector<float> out(static_cast<size_t>(n) * kMics);
  for (int m = 0; m < kMics; ++m) {
    // A microphone nearer the talker hears each sound earlier; a late
    // sampling instant reads the wave later too.
    const double lead = (pos[3 * m] * std::cos(az) + pos[3 * m + 1] * std::sin(az)) / kSound * kRate +
                        (m % 2 ? kOddDelay * kRate : 0.0);
    for (int j = 0; j < n; ++j) {
      out[static_cast<size_t>(j) * kMics + m] = static_cast<float>(Interpolate(talker, j + lead));
    }
  }
  // Independent noise per microphone.
  Track gen(seed * 7 + 3);
  // Draws n*kMics noise samples, one for each output value.
  gen.Quiet(static_cast<double>(n) * kMics / kRate);
  // Rescales the generator's kQuietSd spread to micNoise.
  const float scale = micNoise / kestrel_fixtures::ToneWord::kQuietSd;
  for (size_t i = 0; i < out.size() && i < gen.samples.size(); ++i) out[i] += gen.samples[i] * scale;
  // Overwrites instant 0 with the marks; marks needs at least kMics entries.
  for (int m = 0; m < kMics && n > 0; ++m) out[m] = marks[m];
  return out;
}

Track::Track(unsigned seed) : state_(seed * 2862933555777941757ULL + 3037000493ULL) {}

float Track::Gauss() {
  auto uniform = [this] {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top 53 bits plus 0.5, over 2^53, lie strictly between 0 and 1, so log(u1) below stays
    // finite.
    return ((state_ >> 11) + 0.5) / 9007199254740992.0;
  };
  const double u1 = uniform(), u2 = uniform();
  // Box–Muller with one output kept: a normal deviate of unit variance.
  return static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2));
}

Track& Track::Quiet(double seconds) {
  const int n = static_cast<int>(seconds * kRate);
  for (int i = 0; i < n; ++i) samples.push_back(kestrel_fixtures::ToneWord::kQuietSd * Gauss());
  return *this;
}

Track& Track::Tones(const std::vector<int>& order) {
  // Seeds the word from state_'s low 16 bits plus one, so the seed is never zero. Tones leaves
  // state_ alone, so two Tones calls with no Gauss between them get the same word seed.
  kestrel_fixtures::Scene word(static_cast<unsigned>(state_ & 0xFFFF) + 1);
  word.Tones(order);
  // Offset by the samples already present so that wordEnd indexes the whole track; each call
  // overwrites it.
  wordEnd = static_cast<int>(samples.size()) + word.wordEnd;
  samples.insert(samples.end(), word.samples.begin(), word.samples.end());
  return *this;
}

Track& Track::Speech(const std::vector<float>& speech, float gain) {
  // Adds quiet noise to every speech sample so the noise floor stays the same through the speech.
  for (float v : speech) samples.push_back(gain * v + kestrel_fixtures::ToneWord::kQuietSd * Gauss());
  return *this;
}

std::vector<float> Command() {
  const std::string path = std::string(PLOVER_TEST_DATA) + "/stage2/command.wav";
  w6_aud_data* aud = w6_aud_in(path.c_str(), kRate);
  std::vector<float> x;
  // Anything other than a readable mono file leaves the result empty.
  if (aud != nullptr && aud->channels == 1) x.assign(aud->data[0], aud->data[0] + aud->samples);
  w6_aud_free(aud);
  return x;
}

std::string Event::Text() const {
  // Reads the payload up to its first NUL byte.
  return data.empty() ? std::string() : std::string(reinterpret_cast<const char*>(data.data()));
}

ConfigDir::ConfigDir(bool rightSilCheck, int codec, int wordId) {
  std::string pattern = (std::filesystem::temp_directory_path() / "plover_stage2_XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place; if it fails, path is empty and the destructor removes
  // nothing.
  path = mkdtemp(&pattern[0]) != nullptr ? pattern : "";
  debugDir = path + "/debug";
  const char* old = std::getenv("PLOVER_DEBUG_DIR");
  hadDebugEnv_ = old != nullptr;
  // Keeps the previous value so that the destructor can put it back.
  if (hadDebugEnv_) oldDebugEnv_ = old;
  setenv("PLOVER_DEBUG_DIR", debugDir.c_str(), 1);
  using kestrel_fixtures::ToneWord;
  ToneWord::WriteModel(path + "/tones.nnet");
  ToneWord::WritePhoneTable(path + "/tones.phones");
  const std::vector<float> pos = Positions();
  std::ofstream cfg(path + "/w6ssp.cfg");
  cfg << "[w6ssp]\nw6ssp.mic.num = " << kMics << "\n";
  for (int m = 0; m < kMics; ++m)
    cfg << "w6ssp.mic.pos." << m << " = " << pos[3 * m] << "," << pos[3 * m + 1] << "," << pos[3 * m + 2] << "\n";
  cfg << "w6ssp.aec.mics = 0,1,2,3,4,5\nw6ssp.sl.mics = 0,1,2,3,4,5\nw6ssp.codec = " << codec << "\n";
  const WordInfo w = ToneWord::Word();
  std::ofstream vt(path + "/vt.new.cfg");
  vt << "[system]\nvt.new.dnn = tones.nnet\nvt.new.pho = tones.phones\nvt.words.num = 1\n"
     << "vt.word.0.id = " << wordId << "\nvt.word.0.content = " << w.WordContent << "\nvt.word.0.pholst = " << w.WordContent_Phone
     << "\nvt.word.0.block.score.avg = " << w.BlockAvgScore << "\nvt.word.0.sil.right.check = "
     << (rightSilCheck ? 1 : 0) << "\n";
}

ConfigDir::~ConfigDir() {
  if (hadDebugEnv_) {
    setenv("PLOVER_DEBUG_DIR", oldDebugEnv_.c_str(), 1);
  } else {
    unsetenv("PLOVER_DEBUG_DIR");
  }
  std::error_code ignored;
  // The error_code overload keeps removal failures from throwing out of the destructor.
  if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

std::vector<Event> RunBlocks(void* handle, const std::vector<float>& capture, int block,
                       const std::function<Switches(int)>& switches) {
  std::vector<Event> events;
  const int total = static_cast<int>(capture.size() / kMics);
  // block counts sample instants, not bytes; the last block takes only what is left.
  for (int b = 0, at = 0; at < total; ++b, at += block) {
    const int n = std::min(block, total - at);
    const Switches s = switches(b);
    w6ad2_putaudiodata2(handle, reinterpret_cast<const char*>(capture.data() + static_cast<size_t>(at) * kMics),
                        n * kMics * 4, s.aec, s.awake, s.sleep, s.asr);
    w6ad_msg_block** msgs = nullptr;
    int count = 0;
    // Messages are collected after every block and tagged with that block's index b, with their
    // payload bytes copied into the Event.
    w6ad2_getmsg2(handle, &msgs, &count);
    for (int i = 0; i < count; ++i)
      events.push_back(Event{b, msgs[i]->msg, std::vector<unsigned char>(msgs[i]->data, msgs[i]->data + msgs[i]->len)});
  }
  return events;
}

}  // namespace stage2_scene
