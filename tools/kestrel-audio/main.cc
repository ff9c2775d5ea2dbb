// kestrel-audio: looks at and converts the audio files the engines are fed
// with, through the library's own reader, converter and writer, so what it
// shows is what the engines see.
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kestrel.h"

namespace {

const char kUsage[] =
    "usage: kestrel-audio info FILE\n"
    "       kestrel-audio resample IN OUT --rate R\n"
    "\n"
    "Reads WAV files (8-bit PCM, A-law, mu-law, 16-, 24- or 32-bit integer,\n"
    "32-bit float; plain or extensible; up to 64 channels)\n"
    "and raw .pcm files (native 32-bit floats, mono, 16000 Hz) at the 16-bit\n"
    "sample scale.\n"
    "\n"
    "  info FILE             print format, channels, sample rate, samples per\n"
    "                        channel, duration and peak absolute sample value\n"
    "  resample IN OUT       convert IN to R Hz and write OUT as a 16-bit WAV file\n"
    "                        (audio louder than 32000 is scaled down to that peak),\n"
    "                        or, for an OUT ending in .pcm, as raw floats (one\n"
    "                        channel at 16000 Hz only, as the reader takes them)\n"
    "  --rate R              target sample rate in Hz\n"
    "  --verbose             show the library's log lines on standard error\n"
    "  --help                show this help\n"
    "\n"
    "Exit status: 0 on success, 1 when an input is bad or processing failed,\n"
    "2 for a usage error; errors are one line on standard error.\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "kestrel-audio: %s\n", message.c_str());
  return 1;
}

// A usage error: the command line itself is wrong (exit status 2).
int Usage(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", "kestrel-audio", message.c_str());
  return 2;
}

bool ParseRate(const char* text, int* rate) {
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 1 || v > 1000000) return false;
  *rate = static_cast<int>(v);
  return true;
}

// The reader does not say why a file cannot be opened; the tool does.
bool CanOpen(const std::string& path, std::string* why) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *why = std::string(path.c_str()) + " is a directory, not a file";
    return false;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *why = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::fclose(f);
  return true;
}

// The library's own rule: the extension "pcm", in any case, means raw
// native 32-bit floats (one channel at 16000 Hz).
bool IsPcm(const std::string& path) {
  const size_t dot = path.rfind('.');
  return dot != std::string::npos && strcasecmp(path.c_str() + dot + 1, "pcm") == 0;
}

// Raw floats as the reader reads them back: one channel, native order. More
// channels, or another rate, would not read back as written.
int WritePcm(const std::string& out, const w6_aud_data* aud, const std::string& in) {
  if (aud->channels != 1 || aud->rate != 16000)
    return Fail("cannot write " + out + ": a .pcm file holds one channel at 16000 Hz, " + in + " gives " +
                std::to_string(aud->channels) + " at " + std::to_string(aud->rate) + " Hz (write a .wav instead)");
  std::FILE* f = std::fopen(out.c_str(), "wb");
  if (f == nullptr) return Fail("cannot write " + out + ": " + std::strerror(errno));
  const size_t n = static_cast<size_t>(aud->samples);
  bool ok = n == 0 || std::fwrite(aud->data[0], sizeof(float), n, f) == n;
  if (std::fclose(f) != 0) ok = false;
  if (!ok) return Fail("cannot write " + out);
  return 0;
}

int Info(const std::string& path, const std::string& hint) {
  std::string why;
  if (!CanOpen(path, &why)) return Fail(why);
  w6_aud_data* aud = w6_aud_in(path.c_str(), 0);
  if (aud == nullptr) return Fail("cannot read " + path + hint);
  double peak = 0.0;
  for (int c = 0; c < aud->channels; ++c) {
    for (int i = 0; i < aud->samples; ++i) peak = std::fmax(peak, std::fabs(static_cast<double>(aud->data[c][i])));
  }
  std::printf("format: %s\nchannels: %d\nrate: %d\nsamples: %d\nduration: %.3f s\npeak: %g\n",
              IsPcm(path) ? "raw 32-bit float" : "WAV", aud->channels, aud->rate, aud->samples,
              static_cast<double>(aud->samples) / aud->rate, peak);
  w6_aud_free(aud);
  return 0;
}

int Resample(const std::string& in, const std::string& out, int rate, const std::string& hint) {
  std::string why;
  if (!CanOpen(in, &why)) return Fail(why);
  w6_aud_data* aud = w6_aud_in(in.c_str(), rate);
  if (aud == nullptr) return Fail("cannot read " + in + " at " + std::to_string(rate) + " Hz" + hint);
  if (IsPcm(out)) {
    const int rc = WritePcm(out, aud, in);
    w6_aud_free(aud);
    return rc;
  }
  const int rc = w6_aud_out(out.c_str(), aud);
  w6_aud_free(aud);
  if (rc != 0) return Fail("cannot write " + out + hint);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  bool verbose = false;
  int rate = 0;
  bool haveRate = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--verbose") {
      verbose = true;
    } else if (a == "--rate") {
      if (i + 1 >= argc || !ParseRate(argv[i + 1], &rate)) return Usage("--rate needs a sample rate in Hz");
      haveRate = true;
      ++i;
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option " + a + " (see --help)");
    } else {
      args.push_back(a);
    }
  }
  // The library logs its reasons to standard error; unless asked, keep the
  // failure to the one line below.
  std::string hint;
  if (!verbose && std::getenv("KESTREL_LOG") == nullptr) {
    setenv("KESTREL_LOG", "off", 1);
    hint = " (--verbose shows why)";
  }
  if (args.empty()) return Usage("no command given (see --help)");
  if (args[0] == "info") {
    if (args.size() != 2 || haveRate) return Usage("usage: kestrel-audio info FILE");
    return Info(args[1], hint);
  }
  if (args[0] == "resample") {
    if (args.size() != 3 || !haveRate) return Usage("usage: kestrel-audio resample IN OUT --rate R");
    return Resample(args[1], args[2], rate, hint);
  }
  return Usage("unknown command " + args[0] + " (see --help)");
}
