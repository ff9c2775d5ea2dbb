// libFuzzer target for the acoustic-model loader with the two files that
// ship beside a model. Input: one selector byte (bit 0: legacy format), then
// the model file, the log-priors file (model path + ".prior") and a
// score-normalisation file, cut at the separator line. An accepted model is
// evaluated on a few frames, so its widths and layers must hold up in use.
#include <cmath>

#include "engine/nnet/nnet.h"
#include "engine/nnet/nnet_io.h"
#include "engine/core/tables.h"
#include "engine/nnet/nnet_memory.h"
#include "engine/vt/vt_sto.h"
#include "tests/fuzz/fuzz_input.h"

using namespace __kestrel4__;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The activation tables stay for the whole run, as under a loaded store.
  static ZTableMark mark;
  z_tables_acquire(mark);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool legacy = (data[0] & 1) != 0;
  const std::vector<std::string> files = fuzz_input::Split(data + 1, size - 1, 3);
  const std::string model = fuzz_input::Path("model.nnet");
  const std::string sn = fuzz_input::Path("model.sn");
  fuzz_input::WriteFile(model, files[0]);
  fuzz_input::WriteFile(model + ".prior", files[1]);
  fuzz_input::WriteFile(sn, files[2]);

  Nnet net(model.c_str(), legacy);
  if (!net.IsValid()) {
    fuzz_input::Check(net.components.empty() && net.outDim == 0);
    return 0;
  }
  fuzz_input::Check(net.inDim > 0 && net.outDim > 0 && net.inDim <= kNnetMaxDim && net.outDim <= kNnetMaxDim);
  std::vector<float> priors(net.outDim, 0.0f);
  ReadPriorFile((model + ".prior").c_str(), priors.data(), net.outDim);
  net.SetPrior(priors.data());
  net.LoadSn(sn.c_str());

  // A few frames through the block path: bounded so that a large accepted
  // model does not turn the run into a benchmark.
  if (static_cast<long>(net.inDim) * net.outDim > (1L << 22)) return 0;
  const int frames = 3;
  ZMat feats(frames, net.inDim);
  for (int r = 0; r < frames; ++r) {
    for (int c = 0; c < net.inDim; ++c) feats.row[r][c] = std::sin(0.1f * (c + 7 * r));
  }
  Nnet_Memory_Total memory(&net);
  ZMat* out = nullptr;
  int outCount = 0;
  memory.GetOutPut(&feats, frames, out, outCount);
  fuzz_input::Check(out != nullptr && outCount == frames);
  volatile float touch = 0.0f;
  for (int r = 0; r < outCount; ++r) {
    for (int c = 0; c < net.outDim; ++c) touch = out->row[r][c];
  }
  (void)touch;
  return 0;
}
