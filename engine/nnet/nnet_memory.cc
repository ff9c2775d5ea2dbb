#include "engine/nnet/nnet_memory.h"

#include <algorithm>
#include <cstring>

#include "engine/core/grow.h"

namespace __kestrel4__ {

namespace {

// Dimensions of an unusable network still give valid (tiny) buffers.
inline int AtLeast1(int n) { return n < 1 ? 1 : n; }

}  // namespace

// ---------------------------------------------------------------- batch

Nnet_Memory_Batch::Nnet_Memory_Batch(Nnet* n, int rows, int s)
    : nnet(n),
      outputCapacity(0),
      framesPerBatch(AtLeast1(rows) * AtLeast1(s)),
      batchRows(AtLeast1(rows)),
      skip(AtLeast1(s)),
      pending(0) {
  const int in = AtLeast1(n->inDim), out = AtLeast1(n->outDim);
  for (Nnet_Component* c : n->components) memories.emplace_back(c->GeneratePropagateMemory(batchRows));
  // `output` is made by the first GetOutPut: the wake engine has the rows
  // written into its own ring and never needs it.
  lastOut.reset(new ZVec(out));
  batchIn.reset(new ZMat(batchRows, in));
  batchInT.reset(new ZMat_Neon(batchRows, in, false));
  batchOut.reset(new ZMat(batchRows, out));
  frameIn.reset(new ZVec(in));
  frameOut.reset(new ZVec(out));
  if (!n->HasFrameForm()) {
    frameInPlain.reset(new ZMat(1, in));
    frameInT.reset(new ZMat_Neon(1, in, false));
    frameOutPlain.reset(new ZMat(1, out));
  }
}

Nnet_Memory_Batch::~Nnet_Memory_Batch() {}

void Nnet_Memory_Batch::CopyFeatureRow(const ZMat* feats, int row, float* dst) const {
  // A feature chain narrower than the model's input leaves the missing
  // columns at 0 rather than reading past the row.
  const int cols = std::min(feats->cols, nnet->inDim);
  std::memcpy(dst, feats->row[row], sizeof(float) * cols);
  if (cols < nnet->inDim) std::memset(dst + cols, 0, sizeof(float) * (nnet->inDim - cols));
}

int Nnet_Memory_Batch::ProcessBatch() {
  batchInT->CopyFrom(batchIn.get());
  ZMat_Neon* cur = batchInT.get();
  for (size_t k = 0; k < memories.size(); ++k) nnet->components[k]->PropagateFnc_Mat(cur, memories[k].get(), cur);
  cur->CopyTo(batchOut.get());
  nnet->ProcessPrior_Mat(batchOut.get());
  return 0;
}

int Nnet_Memory_Batch::ProcessSingle() {
  if (frameInT != nullptr) {
    std::memcpy(frameInPlain->row[0], frameIn->data, sizeof(float) * nnet->inDim);
    frameInT->CopyFrom(frameInPlain.get());
    ZMat_Neon* cur = frameInT.get();
    for (size_t k = 0; k < memories.size(); ++k) nnet->components[k]->PropagateFnc_Mat(cur, memories[k].get(), cur);
    cur->CopyTo(frameOutPlain.get());
    std::memcpy(frameOut->data, frameOutPlain->row[0], sizeof(float) * nnet->outDim);
  } else {
    ZVec* cur = frameIn.get();
    for (size_t k = 0; k < memories.size(); ++k) nnet->components[k]->PropagateFnc_Vec(cur, memories[k].get(), cur);
    frameOut->Copy(cur);
  }
  nnet->ProcessPrior_Vec(frameOut.get());
  return 0;
}

int Nnet_Memory_Batch::GetOutPut(ZMat* feats, int n, ZMat*& out, int& outCount) {
  if (n < 0 || !nnet->IsValid()) n = 0;
  const int cols = AtLeast1(nnet->outDim);
  if (!output) {
    output.reset(new ZMat(10 * framesPerBatch, cols));
    outputCapacity = 10 * framesPerBatch;
  }
  z_grow(output, outputCapacity, n, [cols](int rows) { return std::unique_ptr<ZMat>(new ZMat(rows, cols)); });
  output->ResetRow(n);
  GetOutPutRows(feats, n, output->row);
  out = output.get();
  outCount = n;
  return 0;
}

int Nnet_Memory_Batch::GetOutPutRows(ZMat* feats, int n, float* const* rows, int* source) {
  if (n < 0 || !nnet->IsValid()) n = 0;
  const int A = batchRows, S = skip;
  const size_t rowBytes = sizeof(float) * nnet->outDim;
  // Row i holds the values of row `first`: written once when sharing.
  auto repeat = [&](int i, int first, const float* values) {
    if (source == nullptr || i == first) {
      std::memcpy(rows[i], values, rowBytes);
      if (source != nullptr) source[i] = i;
    } else {
      source[i] = first;
    }
  };
  int p = 0;
  // Finish the window the previous call opened.
  if (pending > 0) {
    while (pending < S && p < n) {
      repeat(p, 0, lastOut->data);
      ++p;
      ++pending;
    }
    if (pending == S) pending = 0;
  }
  while (p + A * S <= n) {
    for (int k = 0; k < A; ++k) CopyFeatureRow(feats, p + k * S, batchIn->row[k]);
    ProcessBatch();
    for (int k = 0; k < A; ++k)
      for (int j = 0; j < S; ++j) repeat(p + k * S + j, p + k * S, batchOut->row[k]);
    p += A * S;
  }
  while (p + S <= n) {
    CopyFeatureRow(feats, p, frameIn->data);
    ProcessSingle();
    for (int j = 0; j < S; ++j) repeat(p + j, p, frameOut->data);
    p += S;
  }
  if (p < n) {
    pending = n - p;
    CopyFeatureRow(feats, p, frameIn->data);
    ProcessSingle();
    for (int j = p; j < n; ++j) repeat(j, p, frameOut->data);
    lastOut->Copy(frameOut.get());
  }
  return 0;
}

int Nnet_Memory_Batch::Reset() {
  pending = 0;
  return 0;
}

// ---------------------------------------------------------------- total

Nnet_Memory_Total::Nnet_Memory_Total(Nnet* n) : capacity(100), nnet(n) {
  const int inD = AtLeast1(n->inDim), outD = AtLeast1(n->outDim);
  in.reset(new ZMat(capacity, inD));
  inT.reset(new ZMat_Neon(capacity, inD, false));
  out.reset(new ZMat(capacity, outD));
  for (Nnet_Component* c : n->components) memories.emplace_back(c->GeneratePropagateMemory(100));
}

Nnet_Memory_Total::~Nnet_Memory_Total() {}

int Nnet_Memory_Total::GetOutPut(ZMat* feats, int n, ZMat*& result, int& outCount) {
  if (n < 0 || !nnet->IsValid()) n = 0;
  // A whole segment is sized exactly (the layer memories double on their
  // own); the tiled input and the result follow the plain input.
  const int inD = in->cols, outD = out->cols;
  if (z_grow(in, capacity, n, n, [inD](int rows) { return std::unique_ptr<ZMat>(new ZMat(rows, inD)); }) > 0) {
    inT.reset(new ZMat_Neon(capacity, inD, false));
    out.reset(new ZMat(capacity, outD));
  }
  in->ResetRow(n);
  inT->ResetRow(n);
  out->ResetRow(n);
  if (n > 0) {
    const int cols = std::min(feats->cols, nnet->inDim);
    for (int i = 0; i < n; ++i) {
      std::memcpy(in->row[i], feats->row[i], sizeof(float) * cols);
      if (cols < nnet->inDim) std::memset(in->row[i] + cols, 0, sizeof(float) * (nnet->inDim - cols));
    }
    inT->CopyFrom(in.get());
    ZMat_Neon* cur = inT.get();
    for (size_t k = 0; k < memories.size(); ++k) nnet->components[k]->PropagateFnc_Mat(cur, memories[k].get(), cur);
    cur->CopyTo(out.get());
    out->RowSoftMax();
    nnet->ProcessPrior_Mat(out.get());
  }
  result = out.get();
  outCount = n;
  return 0;
}

}  // namespace __kestrel4__
