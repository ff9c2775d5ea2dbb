// kestrel-feats: runs recordings through the wake engine's own feature chain
// (filter bank, deltas, normalisation, splicing), fed in the engine's blocks,
// and writes the rows the acoustic network would receive, so that a model
// trained on them sees exactly what the detector sees.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/mat.h"
#include "engine/feature/fea2.h"
#include "engine/feature/filter.h"
#include "engine/feature/wake_chain.h"
#include "include/kestrel.h"

namespace {

using namespace __kestrel4__;

const char kUsage[] =
    "usage: kestrel-feats [options] AUDIO OUT\n"
    "       kestrel-feats [options] --list FILE\n"
    "\n"
    "Feeds AUDIO (WAV or raw .pcm, any rate: converted to 16 kHz; every channel\n"
    "feeds the filter bank) through the wake engine's feature chain in blocks of\n"
    "1920 samples and writes OUT: raw little-endian float32 rows, one per 10 ms\n"
    "frame, 957 values wide (11 spliced frames of 87), the network's input.\n"
    "Row t belongs to frame t (samples 160 t onwards); the chain's 16-frame\n"
    "lookahead means the last 16 frames of a recording give no row.\n"
    "\n"
    "  --list FILE       convert every line 'AUDIO OUT' of FILE (one process,\n"
    "                    a fresh chain per recording)\n"
    "  --unspliced       write the 87 normalised values of each frame instead\n"
    "                    (the splice's input; a trainer splices them itself)\n"
    "  --verbose         show the library's log lines on standard error\n"
    "  --help            show this help\n"
    "\n"
    "Exit status: 0 on success, 1 when an input is bad or processing failed,\n"
    "2 for a usage error; errors are one line on standard error.\n";

// 1920 samples is 120 ms at 16 kHz, or twelve 160-sample frames. For example, a 5000-sample
// recording is fed as blocks of 1920, 1920 and 1160.
constexpr int kBlock = 1920;

int Fail(const std::string& message) {
  std::fprintf(stderr, "kestrel-feats: %s\n", message.c_str());
  return 1;
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "kestrel-feats: %s\n", message.c_str());
  return 2;
}

// One recording through a fresh chain; false with the reason in *why.
bool Convert(const std::string& inPath, const std::string& outPath, bool unspliced, std::string* why) {
  // Reading at the chain's rate means any input rate arrives already converted.
  w6_aud_data* audio = w6_aud_in(inPath.c_str(), ZWakeChain::kSampleRate);
  if (audio == nullptr || audio->channels < 1) {
    w6_aud_free(audio);
    *why = "cannot read audio " + inPath + " (run with --verbose for the reason)";
    return false;
  }
  // A new feature extractor and a new filter list for each call keep one recording's buffered
  // frames out of the next. The channel count is passed so that every channel feeds the filter
  // bank.
  ZFea2 fea(ZWakeChain::kSampleRate, ZWakeChain::kFftBlockFrames, audio->channels);
  std::vector<std::unique_ptr<ZFilter>> chain;
  // With --unspliced the last filter in kFilters is left off. The row width is then that of the
  // last kept filter (outBands times kBands), which per the help is 87 rather than 957.
  const int used = unspliced ? ZWakeChain::kFilterNum - 1 : ZWakeChain::kFilterNum;
  for (int k = 0; k < used; ++k) chain.emplace_back(MakeChainFilter(ZWakeChain::kFilters[k]));
  const int width = unspliced ? ZWakeChain::kFilters[used - 1].outBands * ZWakeChain::kBands
                              : ZWakeChain::InputWidth();

  // The output is opened only after the audio has been read, so an unreadable input leaves no
  // output file behind.
  std::FILE* f = std::fopen(outPath.c_str(), "wb");
  if (f == nullptr) {
    w6_aud_free(audio);
    *why = "cannot write " + outPath + ": " + std::strerror(errno);
    return false;
  }
  std::vector<const float*> ch(audio->channels);
  std::vector<float> clean;
  bool ok = true;
  // Stops at the first failed row write. The fclose below still runs, and the partly written file
  // is kept.
  for (int at = 0; at < audio->samples && ok; at += kBlock) {
    const int len = audio->samples - at < kBlock ? audio->samples - at : kBlock;
    for (int c = 0; c < audio->channels; ++c) ch[c] = audio->data[c] + at;
    ZMat* out = nullptr;
    int m = 0;
    // ContinueFb sets out and m, the rows ready so far. m can be 0 while the chain is still
    // filling its lookahead.
    fea.ContinueFb(ch.data(), len, out, m);
    for (auto& filter : chain) {
      // Once a stage yields no rows, the later stages are skipped and nothing is written for this
      // block.
      if (m <= 0) break;
      // Each filter works in place: out and m are passed as both input and output.
      filter->FilterFea(out, m, out, m);
    }
    // Each row is width floats of 4 bytes, written in the machine's own byte order.
    for (int r = 0; r < m && ok; ++r) ok = std::fwrite(out->row[r], 4, width, f) == static_cast<size_t>(width);
  }
  // fclose is always called, and a failed close also counts as a write error.
  ok = std::fclose(f) == 0 && ok;
  w6_aud_free(audio);
  if (!ok) *why = "cannot write " + outPath;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> pos;
  std::string list;
  bool unspliced = false, verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--unspliced") {
      unspliced = true;
    } else if (a == "--verbose") {
      verbose = true;
    } else if (a == "--list") {
      if (i + 1 >= argc) return Usage("--list needs a file");
      list = argv[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option " + a + " (see --help)");
    } else {
      pos.push_back(a);
    }
  }
  if (!verbose && std::getenv("KESTREL_LOG") == nullptr) setenv("KESTREL_LOG", "off", 1);
  // Exactly one mode is allowed: --list with no operands, or two operands without --list. For
  // example, --list plus one operand fails the first test, and --list plus two operands fails the
  // second.
  if (list.empty() == (pos.size() != 2) || (!list.empty() && !pos.empty())) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Called once, before any conversion uses the quick exponential.
  ZMat::InitQuickExp();
  std::string why;
  if (list.empty()) return Convert(pos[0], pos[1], unspliced, &why) ? 0 : Fail(why);
  std::ifstream in(list);
  if (!in) return Fail("cannot open " + list);
  std::string line;
  int n = 0;
  // n counts every line, including blank ones, so error messages name the real line. A
  // whitespace-only line is skipped. The first bad line or failed conversion stops the run, and
  // earlier outputs stay on disk.
  while (std::getline(in, line)) {
    ++n;
    std::istringstream fields(line);
    std::string a, b, extra;
    if (!(fields >> a)) continue;
    if (!(fields >> b) || (fields >> extra)) return Fail(list + ":" + std::to_string(n) + ": expected 'AUDIO OUT'");
    if (!Convert(a, b, unspliced, &why)) return Fail(why);
  }
  return 0;
}
