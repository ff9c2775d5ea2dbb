// kestrel-nnet: looks inside a network model and runs feature rows through
// it, with the engine's own loader and layers, so what it shows is what the
// engines compute.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/mat.h"
#include "engine/core/tiled.h"
#include "engine/nnet/component.h"
#include "engine/nnet/nnet.h"

namespace {

using namespace __kestrel4__;

// The help text; main prints it to standard output for --help or -h and exits 0 before any other
// argument is acted on.
const char kUsage[] =
    "usage: kestrel-nnet info MODEL [--legacy] [--verbose]\n"
    "       kestrel-nnet eval MODEL IN OUT [--legacy] [--prior FILE] [--verbose]\n"
    "\n"
    "  info MODEL      print the layers with their dimensions and options\n"
    "  eval MODEL IN OUT\n"
    "                  read IN as raw little-endian float32 rows of the model's\n"
    "                  input width, evaluate all rows as one block through the\n"
    "                  layers (output corrections applied, no extra log-softmax)\n"
    "                  and write OUT as raw float32 rows of the output width\n"
    "  --legacy        MODEL is in the legacy format (widths, bare weights, priors)\n"
    "  --prior FILE    log-priors to subtract from the outputs: one float vector\n"
    "                  in the model token format, as the wake engine reads beside\n"
    "                  its model (MODEL.prior)\n"
    "  --verbose       show the library's log lines on standard error\n"
    "  --help          show this help\n"
    "\n"
    "Exit status: 0 on success, 1 when an input is bad or processing failed,\n"
    "2 for a usage error; errors are one line on standard error.\n";

// Reports an input or processing failure as one prefixed line on standard error and yields exit
// status 1, so callers can write `return Fail(...)`.
int Fail(const std::string& message) {
  std::fprintf(stderr, "kestrel-nnet: %s\n", message.c_str());
  return 1;
}

// A usage error: the command line itself is wrong (exit status 2).
int Usage(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", "kestrel-nnet", message.c_str());
  return 2;
}

// Reads the whole file into bytes in 64 KiB chunks. An empty file gives an empty string and true.
// A read error returns false with why set, and bytes then holds whatever was read before the
// error.
bool ReadAll(const std::string& path, std::string* bytes, std::string* why) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *why = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  bytes->clear();
  char buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof(buf), f)) > 0) bytes->append(buf, got);
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) *why = "cannot read " + path;
  return !bad;
}

// A log-prior vector: optional file marker 00 42, "FV ", size byte, count,
// count floats; the count must be the network's output width.
bool ReadPriors(const std::string& path, int n, std::vector<float>* out, std::string* why) {
  std::string b;
  if (!ReadAll(path, &b, why)) return false;
  // The optional two-byte marker is skipped by starting the parse at offset 2; without it parsing
  // starts at 0.
  size_t p = b.size() >= 2 && b[0] == '\0' && b[1] == 'B' ? 2 : 0;
  // The header is "FV ", one byte that is not examined, and a 4-byte count, so at least p + 8
  // bytes must be present before the count can be read.
  if (b.compare(p, 3, "FV ") != 0 || b.size() < p + 8) {
    *why = path + " is not a float vector";
    return false;
  }
  int count = 0;
  // The count is copied in host byte order from p + 4, past the unexamined size byte at p + 3.
  std::memcpy(&count, b.data() + p + 4, 4);
  if (count != n) {
    *why = path + " holds " + std::to_string(count) + " values, the model has " + std::to_string(n) + " outputs";
    return false;
  }
  // The bytes after the 8-byte header must hold n floats of 4 bytes. For example, n = 3 needs 12
  // bytes, and any bytes beyond them are ignored.
  if (b.size() - (p + 8) < 4u * static_cast<size_t>(n)) {
    *why = path + " ends early";
    return false;
  }
  out->resize(n);
  std::memcpy(out->data(), b.data() + p + 8, 4u * n);
  return true;
}

// The file is opened first only to get an errno-based reason for a missing or unreadable path, and
// the handle is closed at once. The Nnet constructor is then handed the path and format flag. A
// network failing IsValid is dropped, with its loadError as the reason.
std::unique_ptr<Nnet> Load(const std::string& path, bool legacy, std::string* why) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *why = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  std::fclose(f);
  std::unique_ptr<Nnet> net(new Nnet(path.c_str(), legacy));
  if (!net->IsValid()) {
    *why = path + ": " + net->loadError;
    return nullptr;
  }
  return net;
}

int Info(const std::string& path, bool legacy) {
  std::string why;
  std::unique_ptr<Nnet> net = Load(path, legacy, &why);
  if (!net) return Fail(why);
  // Summary lines come first. Then each layer gets one line with its index, name and widths,
  // followed by ": " and the layer's Describe text when that text is non-empty.
  std::printf("model: %s\nformat: %s\ninput: %d\noutput: %d\nlayers: %zu\n", path.c_str(),
              legacy ? "legacy" : "component", net->inDim, net->outDim, net->components.size());
  for (size_t k = 0; k < net->components.size(); ++k) {
    const Nnet_Component* c = net->components[k];
    const std::string more = c->Describe();
    std::printf("  %zu %s %d -> %d%s%s\n", k, c->name.c_str(), c->inDim, c->outDim, more.empty() ? "" : ": ",
                more.c_str());
  }
  // Reports the loaded network's usePrior field.
  std::printf("priors: %s\n", net->usePrior ? "yes" : "no");
  return 0;
}

int Eval(const std::string& model, const std::string& inPath, const std::string& outPath, bool legacy,
         const std::string& priorPath) {
  std::string why;
  std::unique_ptr<Nnet> net = Load(model, legacy, &why);
  if (!net) return Fail(why);
  // Priors are read only when --prior was given. Their count must equal the output width, and
  // SetPrior receives a pointer into the local vector, which lives until Eval returns.
  if (!priorPath.empty()) {
    std::vector<float> priors;
    if (!ReadPriors(priorPath, net->outDim, &priors, &why)) return Fail(why);
    net->SetPrior(priors.data());
  }
  std::string bytes;
  if (!ReadAll(inPath, &bytes, &why)) return Fail(why);
  // Each input row is inDim float32 values, so rowBytes is 4 × inDim. For example, inDim 40 gives
  // 160-byte rows, and a 1600-byte file is 10 rows.
  const size_t rowBytes = 4u * static_cast<size_t>(net->inDim);
  if (bytes.size() % rowBytes != 0)
    return Fail(inPath + " holds " + std::to_string(bytes.size()) + " bytes, not a whole number of rows of " +
                std::to_string(net->inDim) + " floats");
  const size_t rows = bytes.size() / rowBytes;
  // The cap keeps the row count within the int T that the matrix and layer calls take.
  if (rows > 1000000) return Fail(inPath + " holds more than 1000000 rows");
  const int T = static_cast<int>(rows);

  std::vector<float> result;
  // An empty input skips evaluation entirely but still creates OUT, as an empty file.
  if (T > 0) {
    ZMat::InitQuickExp();
    ZMat in(T, net->inDim);
    // Row t is copied through the matrix's row pointer from byte offset t × rowBytes of the input.
    for (int t = 0; t < T; ++t) std::memcpy(in.row[t], bytes.data() + t * rowBytes, rowBytes);
    ZMat_Neon x(T, net->inDim, false);
    x.CopyFrom(&in);
    std::vector<std::unique_ptr<Nnet_Component_Memory>> mems;
    // One propagate memory per layer, sized for T rows and made in layer order, so mems[k] pairs
    // with components[k].
    for (Nnet_Component* c : net->components) mems.emplace_back(c->GeneratePropagateMemory(T));
    ZMat_Neon* cur = &x;
    // Every layer reads from and writes into the same matrix cur in turn, so after the last layer
    // it holds the outDim-wide result.
    for (size_t k = 0; k < mems.size(); ++k) net->components[k]->PropagateFnc_Mat(cur, mems[k].get(), cur);
    ZMat out(T, net->outDim);
    cur->CopyTo(&out);
    // The network's prior processing is applied to the whole output block; when --prior was given,
    // it uses the values passed to SetPrior above.
    net->ProcessPrior_Mat(&out);
    for (int t = 0; t < T; ++t) result.insert(result.end(), out.row[t], out.row[t] + net->outDim);
  }
  std::FILE* f = std::fopen(outPath.c_str(), "wb");
  if (f == nullptr) return Fail("cannot write " + outPath + ": " + std::strerror(errno));
  // Floats are written in host byte order. Success needs every value written and fclose to
  // succeed, because buffered data may only reach the file at close.
  const size_t wrote = result.empty() ? 0 : std::fwrite(result.data(), 4, result.size(), f);
  const bool ok = wrote == result.size() && std::fclose(f) == 0;
  if (!ok) return Fail("cannot write " + outPath);
  return 0;
}

}  // namespace

// Options may appear anywhere among the positionals, and a lone "-" counts as a positional. The
// positionals alone then pick the command.
int main(int argc, char** argv) {
  std::vector<std::string> pos;
  bool legacy = false, verbose = false;
  std::string prior;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--legacy") {
      legacy = true;
    } else if (a == "--verbose") {
      verbose = true;
    } else if (a == "--prior") {
      if (i + 1 >= argc) return Usage("--prior needs a file");
      prior = argv[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option " + a + " (see --help)");
    } else {
      pos.push_back(a);
    }
  }
  // The tool says itself why it fails; the library's lines only on request.
  if (!verbose && std::getenv("KESTREL_LOG") == nullptr) setenv("KESTREL_LOG", "off", 1);
  if (pos.empty()) return Usage("no command (see --help)");
  // info takes exactly one path; --prior with info is reported as a usage error instead of being
  // ignored.
  if (pos[0] == "info" && pos.size() == 2) {
    if (!prior.empty()) return Usage("--prior applies to eval only");
    return Info(pos[1], legacy);
  }
  if (pos[0] == "eval" && pos.size() == 4) return Eval(pos[1], pos[2], pos[3], legacy, prior);
  // A known command with the wrong number of positionals gets its own message before falling to
  // the unknown-command case.
  if (pos[0] == "info" || pos[0] == "eval") return Usage("wrong number of arguments for " + pos[0] + " (see --help)");
  return Usage("unknown command " + pos[0] + " (see --help)");
}
