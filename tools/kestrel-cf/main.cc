// kestrel-cf: scores audio files with a confirmation network, through the
// library's exported classifier, so that the printed score is the one a
// word's ClassifyNnetShield is compared with.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kestrel.h"

namespace {

// Printed to standard output for --help and to standard error when fewer than two operands are
// given. The first operand is the model and every later one is a file to score.
const char kUsage[] =
    "usage: kestrel-cf [--sums N] [--verbose] MODEL FILE...\n"
    "\n"
    "Prints, for every audio file (WAV or raw .pcm, converted to 16 kHz), the\n"
    "confirmation score of the network MODEL: the log-probability (at most 0)\n"
    "that the file holds the wake word. A word is confirmed when this score\n"
    "exceeds its ClassifyNnetShield. Files shorter than 20 frames (about 0.2 s)\n"
    "score -100.\n"
    "\n"
    "  --sums N    print instead the raw per-class sums of the network's\n"
    "              log-posteriors over the file's frames (N columns)\n"
    "  --verbose   show the library's log lines on standard error\n"
    "  --help      show this help\n"
    "\n"
    "Exit status: 0 on success, 1 when an input is bad or processing failed,\n"
    "2 for a usage error; errors are one line on standard error.\n";

// Returns 1, so callers can either return the result directly or store it as the loop's exit
// status.
int Fail(const std::string& message) {
  std::fprintf(stderr, "kestrel-cf: %s\n", message.c_str());
  return 1;
}

// A usage error: the command line itself is wrong (exit status 2).
int Usage(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", "kestrel-cf", message.c_str());
  return 2;
}

// Checks first for a directory so it gets its own message. Otherwise fopen's errno gives the
// reason. The probe handle is closed at once, because the library reopens the path itself.
bool CanOpen(const char* path, std::string* why) {
  struct stat st;
  if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
    *why = std::string(path) + " is a directory, not a file";
    return false;
  }
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    *why = std::string("cannot open ") + path + ": " + std::strerror(errno);
    return false;
  }
  std::fclose(f);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int sums = 0;
  bool verbose = false;
  std::vector<const char*> args;
  // Options may come before, between or after operands. Only a word starting with two dashes
  // counts as an unknown option, so a single-dash word other than -h is kept as a path.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (std::strcmp(argv[i], "--verbose") == 0) {
      verbose = true;
    } else if (std::strcmp(argv[i], "--sums") == 0) {
      char* end = nullptr;
      if (i + 1 >= argc) return Usage("--sums needs a column count");
      long n = std::strtol(argv[++i], &end, 10);
      // Rejects trailing text ("12x") and an empty argument, where end stays at text and n is 0,
      // below the minimum of 1.
      if (*end != '\0' || n < 1 || n > 4096) return Usage(std::string("bad column count ") + argv[i]);
      sums = static_cast<int>(n);
    } else if (argv[i][0] == '-' && argv[i][1] == '-') {
      return Usage(std::string("unknown option ") + argv[i] + " (see --help)");
    } else {
      args.push_back(argv[i]);
    }
  }
  if (args.size() < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Set before the first library call. A KESTREL_LOG value already in the environment is left as
  // it is.
  if (!verbose && std::getenv("KESTREL_LOG") == nullptr) setenv("KESTREL_LOG", "off", 1);

  std::string why;
  if (!CanOpen(args[0], &why)) return Fail(why);
  // Every path from here to the end reaches w6_cf_sysexit: the failed-create return below, and the
  // loop's breaks, which fall through to the cleanup.
  w6_cf_sysinit();
  int64_t cf = w6_cf_create(args[0]);
  if (cf == 0) {
    w6_cf_sysexit();
    return Fail(std::string("cannot use the model ") + args[0] + " (run with --verbose for the reason)");
  }
  int status = 0;
  // The first unreadable file stops the loop with status 1. Lines already printed for earlier
  // files stay on standard output.
  for (size_t f = 1; f < args.size(); ++f) {
    const char* path = args[f];
    if (!CanOpen(path, &why)) {
      status = Fail(why);
      break;
    }
    w6_aud_data* aud = w6_aud_in(path, 16000);
    // A null result and a result with no channels are treated alike as an unreadable file.
    if (aud == nullptr || aud->channels < 1) {
      w6_aud_free(aud);
      status = Fail(std::string("cannot read ") + path + " (run with --verbose for the reason)");
      break;
    }
    // A file without samples has no data block: it scores as too short.
    const float* samples = aud->samples > 0 ? aud->data[0] : nullptr;
    if (sums == 0) {
      // Only the score is needed, so the audio is freed before printing.
      const float score = w6_cf_check_buff(cf, samples, aud->samples);
      w6_aud_free(aud);
      std::printf("%s\t%.6f\n", path, score);
      continue;
    }
    std::vector<float> s(sums, 0.0f);
    int rc = w6_cf_get_score(cf, samples, aud->samples, s.data(), sums);
    w6_aud_free(aud);
    std::printf("%s", path);
    // A nonzero result prints "too short" after the path. The loop goes on and the exit status is
    // unchanged.
    if (rc != 0) {
      std::printf("\ttoo short\n");
      continue;
    }
    for (float v : s) std::printf("\t%.6f", v);
    std::printf("\n");
  }
  w6_cf_free(cf);
  w6_cf_sysexit();
  return status;
}
