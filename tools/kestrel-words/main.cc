// kestrel-words: the phone list of a text for the wake engine, in the phone
// table's notation with block marks. espeak-ng speaks the text (the audio is
// dropped) and reports every phoneme it used with its time; the same events
// label the spoken recipe's training data, so the names agree with the model
// by construction, and the durations decide where the blocks close.
#include <espeak-ng/speak_lib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/vt/pho_table.h"

namespace {

const char kUsage[] =
    "usage: kestrel-words [options] TEXT\n"
    "\n"
    "Prints 'TEXT = PHONES', a line for kestrel-vt --words: the phonemes\n"
    "espeak-ng speaks for TEXT (English by default), blanks between them, and a\n"
    "block mark '#' after the phone that closes each block. A block gathers\n"
    "phones until they last --block-ms at the voice's normal rate; a last block\n"
    "shorter than half of that joins the one before (the detector scores each\n"
    "block over 4 to 30 frames, so blocks of 50 to 250 ms fit every rate).\n"
    "\n"
    "  --voice NAME      espeak-ng voice (default en-us)\n"
    "  --block-ms N      phone time per block, 20 to 250 (default 100)\n"
    "  --table PHONES    check every phone against this binary phone table\n"
    "                    (exit 1 naming a phone it lacks)\n"
    "  --help            show this help\n"
    "\n"
    "Phone names are espeak-ng's phoneme mnemonics as the spoken example's\n"
    "table holds them: variant marks at the end (digits 2 to 5, '#', '-', '[',\n"
    "'^') dropped, rare phonemes merged into common ones (e@ into E, i@ into\n"
    "i:, ...), and '_' added to a name ending in a, b, c or d (the three-file\n"
    "table form reads such a last letter as a tone). Pauses are left out.\n"
    "\n"
    "Exit status: 0 on success, 1 when an input is bad or processing failed,\n"
    "2 for a usage error; errors are one line on standard error.\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "kestrel-words: %s\n", message.c_str());
  return 1;
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "kestrel-words: %s\n", message.c_str());
  return 2;
}

struct Phoneme {
  std::string name;
  int ms;  // start in the synthesised audio
};

struct Heard {
  std::vector<Phoneme> phonemes;
  long samples = 0;
};

// The synthesis callback gets no pointer of ours with a chunk that carries no
// event, so what it collects lives here (one synthesis per process).
Heard g_heard;

int OnSynth(short* /*wav*/, int n, espeak_EVENT* events) {
  if (n > 0) g_heard.samples += n;
  for (espeak_EVENT* e = events; e != nullptr && e->type != espeakEVENT_LIST_TERMINATED; ++e) {
    if (e->type != espeakEVENT_PHONEME) continue;
    char name[9] = {0};
    std::memcpy(name, e->id.string, 8);
    g_heard.phonemes.push_back({name, e->audio_position});
  }
  return 0;
}

// The table's name of an espeak-ng mnemonic; empty for a pause. English
// uses more phonemes than a small model needs (accent variants, reduced and
// r-coloured forms) and the table grows with the cube of the phone count, so
// variant marks at the end are dropped and rare phonemes merged into common
// ones. recipes/spoken/espeak.py labels the training data with the same
// rules: the two must agree.
std::string PhoneName(const std::string& mnemonic) {
  if (mnemonic.empty() || mnemonic[0] == '_') return "";
  std::string s = mnemonic;
  while (s.size() > 1 && std::strchr("#-[^2345", s.back()) != nullptr) s.pop_back();
  static const char* const kMerge[][2] = {{"aa", "a"},  {"A@", "A:"}, {"O@", "O:"},  {"o@", "O:"}, {"O", "O:"},
                                          {"e@", "E"},  {"i@", "i:"}, {"aI@", "aI"}, {"U@", "U"},  {"3", "3:"},
                                          {"VR", "V"},  {"IR", "I"},  {";", "j"},    {"i", "i:"},  {"Z", "S"}};
  for (const auto& m : kMerge)
    if (s == m[0]) {
      s = m[1];
      break;
    }
  // The three-file table form reads a last letter a to d as a tone digit.
  const char last = s.back();
  if (last >= 'a' && last <= 'd') s += '_';
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string voice = "en-us", table, text;
  int blockMs = 100;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--voice" || a == "--table" || a == "--block-ms") {
      if (i + 1 >= argc) return Usage(a + " needs a value");
      const std::string v = argv[++i];
      if (a == "--voice") voice = v;
      if (a == "--table") table = v;
      if (a == "--block-ms") {
        char* end = nullptr;
        const long ms = std::strtol(v.c_str(), &end, 10);
        if (end == v.c_str() || *end != '\0' || ms < 20 || ms > 250) return Usage("--block-ms needs 20 to 250");
        blockMs = static_cast<int>(ms);
      }
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option " + a + " (see --help)");
    } else if (text.empty()) {
      text = a;
    } else {
      return Usage("one TEXT only (quote a phrase)");
    }
  }
  if (text.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (text.find('=') != std::string::npos || text.size() >= 256)
    return Usage("TEXT must be shorter than 256 bytes and hold no '='");

  const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr,
                                     espeakINITIALIZE_PHONEME_EVENTS | espeakINITIALIZE_DONT_EXIT);
  if (rate <= 0) return Fail("espeak-ng cannot start (is espeak-ng-data installed?)");
  if (espeak_SetVoiceByName(voice.c_str()) != EE_OK) {
    espeak_Terminate();
    return Fail("espeak-ng has no voice " + voice);
  }
  espeak_SetSynthCallback(OnSynth);
  const espeak_ERROR err =
      espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
  const Heard& heard = g_heard;
  espeak_Terminate();
  if (err != EE_OK) return Fail("espeak-ng could not speak the text");

  // Each phone with its duration: up to the next phoneme's start, or the end
  // of the audio for the last one.
  struct Timed {
    std::string name;
    int ms;
  };
  std::vector<Timed> phones;
  const int totalMs = static_cast<int>(heard.samples * 1000 / rate);
  for (size_t k = 0; k < heard.phonemes.size(); ++k) {
    const std::string name = PhoneName(heard.phonemes[k].name);
    const int end = k + 1 < heard.phonemes.size() ? heard.phonemes[k + 1].ms : totalMs;
    if (!name.empty()) phones.push_back({name, end > heard.phonemes[k].ms ? end - heard.phonemes[k].ms : 0});
  }
  if (phones.empty()) return Fail("espeak-ng speaks no phoneme for \"" + text + "\"");

  if (!table.empty()) {
    if (std::getenv("KESTREL_LOG") == nullptr) setenv("KESTREL_LOG", "off", 1);
    __kestrel4__::ZPhoTable t;
    if (t.LoadNewTable(table.c_str()) != 0) return Fail("cannot read the phone table " + table);
    for (const Timed& p : phones) {
      bool known = false;
      for (const std::string& n : t.vecPhoName) known = known || n == p.name;
      if (!known) return Fail("the phone table " + table + " has no phone " + p.name + " (from \"" + text + "\")");
    }
  }

  // Close a block once it holds blockMs of speech; a short last block joins
  // the one before it.
  std::vector<bool> closes(phones.size(), false);
  int held = 0;
  size_t lastClose = phones.size();
  for (size_t k = 0; k < phones.size(); ++k) {
    held += phones[k].ms;
    if (held >= blockMs) {
      closes[k] = true;
      lastClose = k;
      held = 0;
    }
  }
  if (held > 0) {
    if (held * 2 < blockMs && lastClose < phones.size()) closes[lastClose] = false;
    closes.back() = true;
  }
  std::string list;
  for (size_t k = 0; k < phones.size(); ++k) {
    if (!list.empty()) list += ' ';
    list += phones[k].name + (closes[k] ? "|#" : "");
  }
  std::printf("%s = %s\n", text.c_str(), list.c_str());
  return 0;
}
