// Writes the seed corpus of every fuzz target, made from the test fixtures:
// the tone word's model, priors, phone table, word record and recordings, a
// small recurrent model, a legacy model, the older three-file phone table,
// the example configuration and stage-2 block streams over the tone scene.
//   fuzz_seeds DIR   (writes DIR/<target>/<seed>)
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/io.h"
#include "fixtures/nnet_builder.h"
#include "fixtures/wake_fixture.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/word_records.h"

using fuzz_input::Join;
using fuzz_input::ReadFile;
using kestrel_fixtures::ToneWord;

namespace {

std::string g_out;

// Creates the target's directory, ignoring the result so that an existing one is reused, and ends
// the program with status 1 if the seed cannot be written.
void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
  const std::string dir = g_out + "/" + target;
  mkdir(dir.c_str(), 0755);
  if (!fuzz_input::WriteFile(dir + "/" + name, bytes)) {
    std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name.c_str());
    std::exit(1);
  }
}

template <typename T>
std::string Raw(const std::vector<T>& v) {
  // Copies the elements' bytes as they lie in memory, in host byte order, which is how the targets
  // read floats and ints back with memcpy.
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

// Writes two "FV" vectors of n values, means 0.5 and deviations 2.0, to a temporary file, then
// returns that file's bytes as the score-normalisation part of a model seed.
std::string ScoreNorm(int n) {
  const std::string path = fuzz_input::Path("sn");
  {
    __kestrel4__::ZFileOutput out(path.c_str(), 2);
    std::vector<float> mean(n, 0.5f), sd(n, 2.0f);
    out.WriteToken("FV");
    out.WriteBasicType(&n);
    out.WriteArray(mean.data(), n);
    out.WriteToken("FV");
    out.WriteBasicType(&n);
    out.WriteArray(sd.data(), n);
  }
  return ReadFile(path);
}

void ModelSeeds() {
  const std::string model = fuzz_input::Path("tones.nnet");
  ToneWord::WriteModel(model);
  // Selector 0 (not legacy), then model, priors and score normalisation joined by the separator,
  // which the model target splits back into its three files.
  Seed("model", "tones", std::string(1, '\x00') + Join({ReadFile(model), ReadFile(model + ".prior"), ScoreNorm(4)}));
  {
    kestrel_fixtures::NnetBuilder b(2);
    kestrel_fixtures::LstmCellDesc cell;
    cell.in = 6;
    cell.out = 4;
    cell.cell = 5;
    cell.peephole = true;
    kestrel_fixtures::LinearDesc lin;
    lin.in = 4;
    lin.out = 3;
    lin.bottleneck = 2;
    lin.layerNorm = true;
    b.Lstm(cell).Linear(lin).Softmax(3);
    const std::string path = fuzz_input::Path("lstm.nnet");
    b.Write(path);
    kestrel_fixtures::WritePriorFile(path + ".prior", {-1.0f, -2.0f, -0.5f});
    Seed("model", "lstm", std::string(1, '\x00') + Join({ReadFile(path), ReadFile(path + ".prior"), ScoreNorm(3)}));
  }
  {
    kestrel_fixtures::NnetBuilder b(3);
    kestrel_fixtures::BLstmProjectedDesc d;
    d.in = 5;
    d.out = 4;
    d.cell = 3;
    b.BLstmProjected(d).Affine(4, 2).Relu(2);
    const std::string path = fuzz_input::Path("blstm.nnet");
    b.Write(path);
    // Join still puts separators around the empty strings, so the target gets an empty priors file
    // and an empty score-normalisation file.
    Seed("model", "blstm", std::string(1, '\x00') + Join({ReadFile(path), "", ""}));
  }
  // Legacy: width count, the widths, then the values the loader's tests use.
  std::vector<int> dims = {4, 6, 5, 3, 4};
  std::vector<float> values;
  // 73 values in all; (i * 37) % 101 lies in 0 to 100, so each value lies between -0.5 and 0.5.
  for (int i = 0; i < 5 * 6 + 5 + 3 * 5 + 3 + 4 * 3 + 4 + 4; ++i) values.push_back(0.01f * ((i * 37) % 101) - 0.5f);
  // Selector 1 picks the legacy loader; the widths and values go into the model file as raw bytes.
  Seed("model", "legacy", "\x01" + Join({Raw(dims) + Raw(values), "", ""}));
}

void PhoneSeeds() {
  const std::string table = fuzz_input::Path("tones.phones");
  ToneWord::WritePhoneTable(table);
  // Selector 0 is the binary table; the text after it is the pronunciation that the target parses
  // in both list syntaxes.
  Seed("phones", "tones", std::string(1, '\x00') + Join({ReadFile(table), "lo|# mid|# hi|#"}));
  // Selector 2 sets bit 1, so the last phone may be followed by any phone.
  Seed("phones", "tones_any", "\x02" + Join({ReadFile(table), "sil-lo+mid;lo-mid+hi|#;mid-hi+sil|#"}));
  // Selector 1 is the text form: phone list, model list and triphone list, then the pronunciation
  // as the fourth part.
  Seed("phones", "three_files",
       "\x01" + Join({"sil\na1\nab\nxc_B\nxa_I\n", "m0 3 1 2 3\nm1 3 4 5 6\nm3 3 10 11 12\n",
                      "sil-a1+a2 m1\na1-a2+sil\na2-x3_B+sil m3\nsil\n", "a1 a2|x3_B #"}));
}

void AudioSeeds() {
  kestrel_fixtures::Scene scene(2);
  scene.Quiet(0.05).Tones({2});
  const std::string wav = fuzz_input::Path("tone.wav");
  kestrel_fixtures::WriteWav16(wav, scene.samples);
  // Only the first 4000 bytes are kept, so the seed is a short, cut-off WAV file.
  const std::string bytes = ReadFile(wav).substr(0, 4000);
  Seed("audio", "wav_own_rate", std::string(1, '\x00') + bytes);
  // 0x02 puts 1 in bits 1 and 2, which asks for 8000; 0x06 puts 3 there, which asks for 48000.
  Seed("audio", "wav_to_8k", "\x02" + bytes);
  Seed("audio", "wav_to_48k", "\x06" + bytes);
  std::vector<float> pcm(scene.samples.begin(), scene.samples.begin() + 800);
  // 0x05 sets bit 0 for raw PCM and puts 2 in bits 1 and 2, which asks for 16000.
  Seed("audio", "pcm", "\x05" + Raw(pcm));
}

void WordSeeds() {
  WordInfo w = ToneWord::Word();
  Seed("words", "tones", fuzz_words::Encode(w));
  WordInfo two = w;
  two.WordType = 2;
  two.LeftSilCheck = two.RightSilCheck = 1;
  two.CmdChangeAec = 1;
  std::strcpy(two.WordContent, "tones, checked");
  WordInfo alt = w;
  std::strcpy(alt.WordContent_Phone, "lo mid|hi # hi|#");
  // Three records back to back; the decoder reads records until the input runs out.
  Seed("words", "three", fuzz_words::Encode(w) + fuzz_words::Encode(two) + fuzz_words::Encode(alt));
  WordInfo classify = w;
  classify.ClassifyCheck = 1;
  std::strcpy(classify.ClassifyNnetPath, "/nonexistent/cf.nnet");
  Seed("words", "classify", fuzz_words::Encode(classify));
}

void ConfigSeeds() {
  const std::string dir = PLOVER_EXAMPLE_CONFIG_DIR;
  const std::string main = ReadFile(dir + "/w6ssp.cfg"), words = ReadFile(dir + "/vt.new.cfg");
  // Must match the separator in the config target; otherwise the whole seed would become
  // w6ssp.cfg.
  const std::string sep = "\n%%vt.new.cfg%%\n";
  Seed("config", "example", main + sep + words);
  // Has no separator, so the target leaves vt.new.cfg empty.
  Seed("config", "w6ssp", main);
  Seed("config", "words", sep + words);
}

// Stage-2 block heads: switches, 16-bit sample count, how the audio is made.
std::string Head(uint8_t switches, uint16_t samples, uint8_t how) {
  // Four bytes: switches, the sample count in host byte order as the target's Get<uint16_t> reads
  // it, then the way the audio is made.
  std::string s(1, static_cast<char>(switches));
  s.append(reinterpret_cast<const char*>(&samples), 2);
  s.push_back(static_cast<char>(how));
  return s;
}

void Stage2Seeds() {
  // The bit positions match the target's Switch shifts 0, 2, 4 and 6, so each mask turns one of
  // the four switch arguments to 1.
  const uint8_t awake = 1 << 2, asr = 1 << 6, aec = 1, sleep = 1 << 4;
  std::string listen;
  // Scene audio with the awake switch on; the asr switch is added from block 121 onward.
  for (int b = 0; b < 300; ++b) listen += Head(awake | (b > 120 ? asr : 0), 160, 1);
  Seed("stage2", "wake_and_request", listen);
  std::string mixed;
  for (int b = 0; b < 40; ++b) mixed += Head(static_cast<uint8_t>(b % 2 ? awake | aec : sleep), 320, 1);
  const float nan = __builtin_nanf(""), inf = __builtin_inff();
  // Way 2 with a count byte of 3; each of the three overrides below is a 16-bit position followed
  // by a float.
  mixed += Head(awake, 160, 2) + std::string(1, '\x03');
  for (float v : {nan, inf, -inf}) {
    const uint16_t at = static_cast<uint16_t>(v == nan ? 7 : 500);
    mixed.append(reinterpret_cast<const char*>(&at), 2);
    mixed.append(reinterpret_cast<const char*>(&v), 4);
  }
  // Way 3 fills every sample of the block with this one NaN.
  mixed += Head(awake | asr, 160, 3) + std::string(reinterpret_cast<const char*>(&nan), 4);
  mixed += Head(awake | asr, 100, 1) + Head(awake, 60, 1);
  for (int b = 0; b < 60; ++b) mixed += Head(awake | asr, 160, 1);
  Seed("stage2", "switches_and_specials", mixed);
  std::vector<float> raw(160 * 6, 0.0f);
  raw[0] = inf;
  raw[1] = nan;
  // Way 0 reads 160 × 6 raw floats, the first two of which are infinity and NaN, followed by one
  // plain scene block.
  Seed("stage2", "raw_marks", Head(awake, 160, 0) + Raw(raw) + Head(awake | asr, 160, 1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 2;
  }
  g_out = argv[1];
  mkdir(g_out.c_str(), 0755);
  ModelSeeds();
  PhoneSeeds();
  AudioSeeds();
  WordSeeds();
  ConfigSeeds();
  Stage2Seeds();
  return 0;
}
