// kestrel-vt: runs the wake-word engine over an audio file, block by block
// as the front end feeds it, and prints every detection; --best prints the
// best score instead, for tuning a word's threshold.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/vt/vt_mem.h"
#include "include/kestrel.h"

namespace {

// The help text; main prints it to standard output for --help, and to standard error when the
// positionals are wrong.
const char kUsage[] =
    "usage: kestrel-vt [options] MODEL PHONES AUDIO\n"
    "\n"
    "Runs the wake-word engine (acoustic MODEL, its log-priors in MODEL.prior,\n"
    "binary phone table PHONES) over AUDIO (WAV or raw .pcm, any rate: it is\n"
    "converted to 16 kHz; every channel feeds the features), in blocks of 1920\n"
    "samples, and prints one line per detection:\n"
    "  TIME  WORD  FLAGS  score=S  start=T0  end=T1\n"
    "TIME is when the engine first reported the word (seconds into the file),\n"
    "FLAGS every result flag of the detection, S the word score at its peak, T0\n"
    "and T1 where the word starts and peaks in the file. Without a detection the\n"
    "one line is \"no detection\". The end of the file is fed as the end of input.\n"
    "\n"
    "Words (at least one):\n"
    "  --word TEXT=PHONES    a word and its phone list, e.g. 'hello=h e|# l o|#'\n"
    "  --words FILE          words from a file, one 'TEXT = PHONES' per line\n"
    "                        (blank lines and lines starting with ';' skipped)\n"
    "Settings applied to every word:\n"
    "  --threshold X         detection threshold (BlockAvgScore, default 3.0)\n"
    "  --min-score X         minimum block score at the word end (default -1.0)\n"
    "  --type N              word type (default 1; 2: the word must end in silence)\n"
    "  --left-sil            check silence before the word\n"
    "  --right-sil           check silence after the word (cmd / nocmd)\n"
    "  --cf MODEL            confirm with this classifier model\n"
    "  --cf-shield X         the classifier score must exceed X (default -0.3)\n"
    "  --aec                 feed with the echo-cancellation condition set\n"
    "Output:\n"
    "  --json                JSON Lines instead of text: one object per detection,\n"
    "                        {\"type\":\"detection\",\"word\":W,\"time\":T,\"flags\":[..],\n"
    "                        \"score\":S,\"start\":T0,\"end\":T1}, then one summary,\n"
    "                        {\"type\":\"summary\",\"audio\":FILE,\"duration\":D,\n"
    "                        \"words\":N,\"detections\":K,\"accepted\":A} (K detection\n"
    "                        objects, A of them with the flag awake)\n"
    "  --best                threshold tuning: only the best score of the first word\n"
    "                        over the whole file and where that best-scoring word\n"
    "                        lies: \"best score S at T1 s (WORD from T0 s)\"; with\n"
    "                        --json {\"type\":\"best\",\"word\":W,\"score\":S,\n"
    "                        \"start\":T0,\"end\":T1} (null when no path through the\n"
    "                        word was ever complete) and the summary without\n"
    "                        \"detections\" (nothing is detected in this mode)\n"
    "  --verbose             show the engine's log lines on standard error; the\n"
    "                        lines about a candidate name the word and its span in\n"
    "                        seconds of the file\n"
    "  --help                show this help\n"
    "\n"
    "Phone lists: blanks separate positions, '|' separates alternatives, and a\n"
    "'#' among a position's alternatives is the block marker: it closes a block\n"
    "after that position. The engine scores a word block by block (each block\n"
    "lasts 4 to 30 frames of 10 ms, the word's score is the mean of its blocks'),\n"
    "so 'lo|# mid|# hi|#' is three blocks of one phone each and 'h e|# l o|#' two\n"
    "blocks of two phones; a word without any '#' can never be detected.\n"
    "Flags of a detection (one line gathers all the calls that reported it):\n"
    "  pre     the word score crossed the threshold and, with --left-sil, there\n"
    "          was silence before the word (a candidate that fails the left-silence\n"
    "          check is dropped without a line; --verbose shows it)\n"
    "  awake   the candidate was accepted: the device would wake (with --cf, the\n"
    "          classifier confirmed it)\n"
    "  cancel  the candidate was rejected: the classifier score was too low or the\n"
    "          direction check refused it\n"
    "  cmd     after awake: speech follows the word (checked with --right-sil in\n"
    "          the 0.35 s after it; without --right-sil never reported here)\n"
    "  nocmd   after awake: silence follows (or no right-silence check was asked)\n"
    "A word with an unknown phone, a threshold that is not a number or a --cf\n"
    "model that cannot be loaded is refused (exit 1).\n"
    "\n"
    "Exit status: 0 when the file was processed, whether or not a word was found\n"
    "(a script tells them apart by \"no detection\" or the summary's\n"
    "\"detections\"), 1 when an input is bad or processing failed, 2 for a usage\n"
    "error; errors are one line on standard error naming the file and the reason.\n";

// Samples per engine call at 16 kHz, that is 120 ms.
constexpr int kBlock = 1920;

int Fail(const std::string& message) {
  std::fprintf(stderr, "kestrel-vt: %s\n", message.c_str());
  return 1;
}

// A usage error: the command line itself is wrong (exit status 2).
int Usage(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", "kestrel-vt", message.c_str());
  return 2;
}

// The whole text must parse as a float, and errno catches out-of-range values. For example, "3.5"
// passes and "3.5x" fails.
bool ParseFloat(const char* text, float* v) {
  char* end = nullptr;
  errno = 0;
  *v = std::strtof(text, &end);
  return errno == 0 && end != text && *end == '\0';
}

// Strips blanks, tabs, CR and LF at both ends; an all-blank string gives "".
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Splits at the first '=', so the phone list may itself hold '='. Both sides are trimmed and must
// be non-empty. Text of 256 or more characters, or a phone list of 25600 or more, is refused
// rather than cut.
bool AddWord(const std::string& entry, std::vector<std::pair<std::string, std::string>>* words) {
  size_t eq = entry.find('=');
  if (eq == std::string::npos) return false;
  std::string text = Trim(entry.substr(0, eq)), phones = Trim(entry.substr(eq + 1));
  if (text.empty() || phones.empty() || text.size() >= 256 || phones.size() >= 25600) return false;
  words->push_back({text, phones});
  return true;
}

// Bit i names kNames[i], joined by '|'. For example, 3 gives "pre|awake", and 0 gives "".
std::string FlagNames(int f) {
  static const char* kNames[] = {"pre", "awake", "cancel", "cmd", "nocmd"};
  std::string s;
  for (int i = 0; i < 5; ++i)
    if (f & (1 << i)) s += (s.empty() ? "" : "|") + std::string(kNames[i]);
  return s;
}

// A directory is refused by stat before any open is tried. Otherwise the path must open for
// reading, and the handle is closed at once.
bool Readable(const char* path, std::string* why) {
  struct stat st;
  if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
    *why = std::string(path) + " is a directory, not a file";
    return false;
  }
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    *why = std::string("cannot open ") + path + ": " + std::strerror(errno);
    return false;
  }
  std::fclose(f);
  return true;
}

// One detection gathered over engine calls. flags collects every flag reported; time is when it
// was first reported, and start and end are in seconds of the file.
struct Detection {
  int flags = 0;
  std::string word;
  float score = 0;
  double time = 0, start = 0, end = 0;
};

// A JSON string literal of s (control characters escaped as \u00XX).
std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof(esc), "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Uses the same bit order as FlagNames, as a JSON array. For example, 3 gives ["pre","awake"], and
// 0 gives [].
std::string FlagList(int f) {
  static const char* kNames[] = {"pre", "awake", "cancel", "cmd", "nocmd"};
  std::string s;
  for (int i = 0; i < 5; ++i)
    if (f & (1 << i)) s += std::string(s.empty() ? "" : ",") + "\"" + kNames[i] + "\"";
  return "[" + s + "]";
}

// Prints one detection, either as one JSON object or as one tab-separated line. Times are given to
// 0.01 s and the score to 0.001.
void Print(const Detection& d, bool json) {
  if (json) {
    std::printf("{\"type\":\"detection\",\"word\":%s,\"time\":%.2f,\"flags\":%s,\"score\":%.3f,\"start\":%.2f,"
                "\"end\":%.2f}\n",
                JsonString(d.word).c_str(), d.time, FlagList(d.flags).c_str(), d.score, d.start, d.end);
  } else {
    std::printf("%.2f\t%s\t%s\tscore=%.3f\tstart=%.2f\tend=%.2f\n", d.time, d.word.c_str(), FlagNames(d.flags).c_str(),
                d.score, d.start, d.end);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> words;
  std::vector<const char*> args;
  float threshold = 3.0f, minScore = -1.0f, cfShield = -0.3f;
  int type = 1;
  bool leftSil = false, rightSil = false, aec = false, best = false, verbose = false, json = false;
  std::string cfModel;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Returns the next argument and moves i past it, or null when the option is last on the line;
    // what is not used.
    auto value = [&](const char* what) -> const char* {
      if (i + 1 >= argc) return nullptr;
      (void)what;
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--word") {
      const char* v = value("word");
      if (v == nullptr || !AddWord(v, &words)) return Usage("--word needs TEXT=PHONES");
    } else if (a == "--words") {
      const char* v = value("file");
      if (v == nullptr) return Usage("--words needs a file");
      std::ifstream in(v);
      if (!in) return Fail(std::string("cannot open ") + v);
      std::string line;
      int n = 0;
      while (std::getline(in, line)) {
        ++n;
        std::string t = Trim(line);
        // n counts every line, skipped ones included, so an error names the file's real line
        // number.
        if (t.empty() || t[0] == ';') continue;
        if (!AddWord(t, &words)) return Fail(std::string(v) + ":" + std::to_string(n) + ": expected TEXT = PHONES");
      }
    } else if (a == "--threshold" || a == "--min-score" || a == "--cf-shield") {
      const char* v = value("number");
      float x;
      if (v == nullptr || !ParseFloat(v, &x)) return Usage(a + " needs a number");
      (a == "--threshold" ? threshold : a == "--min-score" ? minScore : cfShield) = x;
    } else if (a == "--type") {
      const char* v = value("type");
      float x;
      // --type is parsed as a float and must equal 1, 2 or 4 exactly, so "2.0" is accepted as 2
      // and "1.5" is refused.
      if (v == nullptr || !ParseFloat(v, &x) || (x != 1 && x != 2 && x != 4)) return Usage("--type needs 1, 2 or 4");
      type = static_cast<int>(x);
    } else if (a == "--cf") {
      const char* v = value("model");
      if (v == nullptr) return Usage("--cf needs a model");
      cfModel = v;
    } else if (a == "--left-sil") {
      leftSil = true;
    } else if (a == "--right-sil") {
      rightSil = true;
    } else if (a == "--aec") {
      aec = true;
    } else if (a == "--json") {
      json = true;
    } else if (a == "--best") {
      best = true;
    } else if (a == "--verbose") {
      verbose = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option " + a + " (see --help)");
    } else {
      args.push_back(argv[i]);
    }
  }
  // A wrong number of positionals prints the whole help to standard error with exit status 2.
  if (args.size() != 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (words.empty()) return Usage("no word given (--word or --words)");
  if (!verbose && std::getenv("KESTREL_LOG") == nullptr) setenv("KESTREL_LOG", "off", 1);
  std::string why;
  // Model, phone table and audio are each checked in turn, and the first that fails is reported
  // with its path and reason.
  for (const char* p : args)
    if (!Readable(p, &why)) return Fail(why);

  // The audio is converted to 16000 Hz on reading; every sample count and the /16000.0 conversions
  // below rely on that rate.
  w6_aud_data* audio = w6_aud_in(args[2], 16000);
  if (audio == nullptr || audio->channels < 1) {
    w6_aud_free(audio);
    return Fail(std::string("cannot read audio ") + args[2] + " (run with --verbose for the reason)");
  }
  // From here on, every exit path calls w6_vt_sysexit. An unusable model shows up as a zero handle
  // from w6_vt_create.
  w6_vt_sysinit(args[0], args[1]);
  int64_t vt = w6_vt_create(audio->channels);
  if (vt == 0) {
    w6_aud_free(audio);
    w6_vt_sysexit();
    return Fail(std::string("cannot use the model ") + args[0] + " (run with --verbose for the reason)");
  }
  // One record per word, all with the same command-line settings. memset zeroes every field, and
  // each strncpy stops one byte short of the buffer, so over-long text is cut and still ends in 0.
  std::vector<WordInfo> records(words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    WordInfo& w = records[i];
    std::memset(&w, 0, sizeof(w));
    w.WordType = type;
    std::strncpy(w.WordContent, words[i].first.c_str(), sizeof(w.WordContent) - 1);
    std::strncpy(w.WordContent_Phone, words[i].second.c_str(), sizeof(w.WordContent_Phone) - 1);
    w.BlockAvgScore = threshold;
    w.BlockMinScore = minScore;
    w.LeftSilCheck = leftSil;
    w.RightSilCheck = rightSil;
    w.ClassifyCheck = !cfModel.empty();
    w.ClassifyNnetShield = cfShield;
    std::strncpy(w.ClassifyNnetPath, cfModel.c_str(), sizeof(w.ClassifyNnetPath) - 1);
  }
  int status = 0;
  if (w6_vt_setwords(vt, records.data(), static_cast<int>(records.size())) != 0) {
    status = Fail("the words cannot be built from the phone table (run with --verbose for the reason)");
  } else {
    const int n = audio->samples;
    std::vector<const float*> ch(audio->channels);
    // top holds the value returned by the last w6_vt_getbestscore_eer call. With no audio it keeps
    // the lowest float and counts as unscored below.
    float top = -3.4028235e38f;
    int detections = 0, accepted = 0;
    Detection open;
    auto report = [&](const Detection& d) {
      Print(d, json);
      ++detections;
      accepted += (d.flags & W6_VT_AWAKE) != 0;
    };
    // For example, n = 5000 gives calls of 1920, 1920 and 1160 samples, and the third (at = 3840)
    // is the last.
    for (int at = 0; at < n; at += kBlock) {
      const int len = n - at < kBlock ? n - at : kBlock;
      for (int c = 0; c < audio->channels; ++c) ch[c] = audio->data[c] + at;
      // last is true for the final block, so the END flag goes with it. When n is an exact
      // multiple, e.g. 3840, the block at 1920 is the last one.
      const bool last = at + kBlock >= n;
      if (best) {
        // In --best mode w6_vt_process is never called, so nothing is detected and no END flag is
        // sent.
        top = w6_vt_getbestscore_eer(vt, ch.data(), len);
        continue;
      }
      const int flags = w6_vt_process(vt, ch.data(), len, (aec ? W6_VT_FLAG_AEC : 0) | (last ? W6_VT_FLAG_END : 0));
      if (flags == 0) continue;
      // A detection may report over several calls (pre and awake at the
      // peak, cmd or nocmd after the right-silence window): one line when it
      // is decided.
      const int fed = at + len;
      // Word, score and times are taken only on the first call reporting this detection; later
      // calls only add their flags.
      if (open.flags == 0) {
        const WordInfo* w = nullptr;
        const WordDetInfo* info = nullptr;
        // When the detection info cannot be fetched, this call's flags are dropped and open stays
        // empty.
        if (w6_vt_getdetwordinfo(vt, &w, &info, 0) != 0) continue;
        open.word = w->WordContent;
        open.score = __kestrel4__::z_vt_peak_score(vt);
        open.time = fed / 16000.0;
        // StartOffset and EndOffset are sample counts back from fed. For example, fed = 32000 and
        // StartOffset = 12800 give start 1.2 s.
        open.start = (fed - info->StartOffset) / 16000.0;
        open.end = (fed - info->EndOffset) / 16000.0;
      }
      open.flags |= flags;
      // A cancel, cmd or nocmd flag closes the detection: it is printed with every flag gathered
      // so far, and open is reset.
      if (flags & (W6_VT_CANCEL | W6_VT_CMD | W6_VT_NOCMD)) {
        report(open);
        open = Detection();
      }
    }
    // A detection still open at the end of the file, such as pre and awake without a later cmd or
    // nocmd, is printed with the flags it has.
    if (open.flags != 0) report(open);
    const double duration = n / 16000.0;
    if (best) {
      // The best score's word: where its path started and where it peaked,
      // counted back from the end of the file. A score at or below the
      // engine's "no path" value means no path through the word was ever
      // complete.
      const WordInfo* w = nullptr;
      const WordDetInfo* info = nullptr;
      const bool scored = top > -1e19f && w6_vt_getdetwordinfo(vt, &w, &info, 0) == 0;
      const double start = scored ? (n - info->StartOffset) / 16000.0 : 0.0;
      const double end = scored ? (n - info->EndOffset) / 16000.0 : 0.0;
      // The reported word is always the first record's text, whatever the other words score.
      const std::string word = records[0].WordContent;
      if (json && scored) {
        std::printf("{\"type\":\"best\",\"word\":%s,\"score\":%.3f,\"start\":%.2f,\"end\":%.2f}\n",
                    JsonString(word).c_str(), top, start, end);
      } else if (json) {
        std::printf("{\"type\":\"best\",\"word\":%s,\"score\":null,\"start\":null,\"end\":null}\n",
                    JsonString(word).c_str());
      } else if (scored) {
        std::printf("best score %.3f at %.2f s (%s from %.2f s)\n", top, end, word.c_str(), start);
      } else {
        std::printf("no best score: no path through %s was ever complete\n", word.c_str());
      }
      // In --best mode, only JSON output gets a summary, and that summary leaves out detections
      // and accepted.
      if (json)
        std::printf("{\"type\":\"summary\",\"audio\":%s,\"duration\":%.2f,\"words\":%zu}\n",
                    JsonString(args[2]).c_str(), duration, records.size());
    } else if (json) {
      std::printf("{\"type\":\"summary\",\"audio\":%s,\"duration\":%.2f,\"words\":%zu,\"detections\":%d,"
                  "\"accepted\":%d}\n",
                  JsonString(args[2]).c_str(), duration, records.size(), detections, accepted);
    } else if (detections == 0) {
      std::printf("no detection\n");
    }
  }
  // Reached both after processing and after a setwords failure: the engine handle is freed, then
  // sysexit runs, then the audio is freed.
  w6_vt_free(vt);
  w6_vt_sysexit();
  w6_aud_free(audio);
  return status;
}
