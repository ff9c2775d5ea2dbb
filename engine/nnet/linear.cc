/*
 * Implements a dense layer that can pass each input row through an optional bottleneck matrix,
 * then the main matrix, then either a bias or layer normalisation, then a named activation. Both
 * readers decode the stream into temporary plain matrices, gather them in a Params record and hand
 * it to SetParams. SetParams copies them into panel matrices and builds 4-row bias blocks, and the
 * readers then delete the temporaries. The per-call memory adds bottleneck buffers to the base
 * buffers. The block path and the one-vector path read the same weights, and WriteData emits the
 * record that ReadData parses.
 */
#include "engine/nnet/linear.h"

#include "engine/nnet/nnet_io.h"

namespace __kestrel4__ {

namespace {

// Returns a new cols x rows matrix that the caller must delete. It turns the legacy
// one-row-per-output matrices into the one-row-per-input form that Params expects: a 3 x 5 matrix
// becomes 5 x 3, and m.row[2][4] lands in t->row[4][2].
ZMat* TransposeOf(const ZMat& m) {
  ZMat* t = new ZMat(m.cols, m.rows);
  for (int i = 0; i < m.rows; ++i)
    for (int j = 0; j < m.cols; ++j) t->row[j][i] = m.row[i][j];
  return t;
}

}  // namespace

Nnet_Component_Memory_LinearTransfrom::Nnet_Component_Memory_LinearTransfrom(Nnet_LinearTransform* layer, int rows)
    : Nnet_Component_Memory(layer, rows) {
  // The layer's parameters must already be set, since bottleneckDim sizes these buffers. Without a
  // bottleneck both stay null, and ConfigMem tests bnOut before using it.
  if (layer->bottleneck) {
    bnVec.reset(new ZVec(layer->bottleneckDim));
    bnOut.reset(new ZMat_Neon(capacity, layer->bottleneckDim, false));
  }
}

Nnet_Component_Memory_LinearTransfrom::~Nnet_Component_Memory_LinearTransfrom() {}

int Nnet_Component_Memory_LinearTransfrom::ConfigMem(const ZMat_Neon* in) {
  // The base reports whether it reallocated for a bigger block. If it did, bnOut is rebuilt at the
  // new capacity so it matches the base's matrices, and in every case it is then trimmed to this
  // block's rows.
  const int grew = Nnet_Component_Memory::ConfigMem(in);
  if (bnOut != nullptr) {
    if (grew) bnOut.reset(new ZMat_Neon(capacity, bnOut->cols, false));
    bnOut->ResetRow(in->rows);
  }
  return grew;
}

Nnet_LinearTransform::Nnet_LinearTransform(int in, int out)
    : Nnet_Component(in, out, "<LinearTransform>"), layerNorm(false), bottleneck(false), bottleneckDim(0) {}

Nnet_LinearTransform::~Nnet_LinearTransform() {}

int Nnet_LinearTransform::SetParams(const Params& p) {
  // Optional parts from an earlier load are dropped first, so reloading a layer without a
  // bottleneck or a norm keeps none of the old ones.
  norm.reset();
  bnWeight.reset();
  bnBias4.reset();
  bnBias.reset();
  layerNorm = p.layerNorm;
  bottleneck = p.bottleneck;
  activation = p.activation;
  // The bottleneck width is the column count of the inDim x b bottleneck matrix.
  bottleneckDim = bottleneck ? p.bnWeightT->cols : 0;
  if (bottleneck) {
    bnWeight.reset(new ZMat_Panel(p.bnWeightT->rows, bottleneckDim));
    bnWeight->CopyFrom(p.bnWeightT);
    bnBias.reset(new ZVec(bottleneckDim));
    bnBias->Copy(p.bnBias);
    // This 4-row form of the bias is what the block path copies into its bottleneck buffer before
    // adding the product.
    bnBias4.reset(new ZMat_Neon(4, bottleneckDim, false));
    bnBias4->RowCopy_4(bnBias.get());
  }
  weight.reset(new ZMat_Panel(p.weightT->rows, outDim));
  weight->CopyFrom(p.weightT);
  // With layer normalisation, p.bias is not copied; the shift after the product comes from the
  // norm's own bias.
  bias.reset(new ZVec(outDim));
  if (layerNorm) {
    norm.reset(new Nnet_LayerNorm(outDim));
    norm->gain->Copy(p.normGain);
    norm->bias->Copy(p.normBias);
  } else {
    bias->Copy(p.bias);
  }
  bias4.reset(new ZMat_Neon(4, outDim, false));
  bias4->RowCopy_4(bias.get());
  return 0;
}

int Nnet_LinearTransform::ReadData(ZInput* in) {
  return NnetInput::Use(in, [this](NnetInput* r) {
    Params p;
    std::string act;
    if (!r->Flag(&p.layerNorm, "linear layer flags") || !r->Flag(&p.bottleneck, "linear layer flags") ||
        !r->Token(&act, "linear layer activation"))
      return 1;
    p.activation = act;
    int b = 0;
    ZMat* bnW = nullptr;
    ZVec* bnB = nullptr;
    // status stays 1 unless every read succeeds and SetParams runs. Each break jumps to the shared
    // cleanup below.
    int status = 1;
    ZMat* W = nullptr;
    ZVec* bias_ = nullptr;
    ZVec* gain = nullptr;
    ZVec* nbias = nullptr;
    do {
      if (p.bottleneck) {
        // The size is computed in long, so a large width cannot overflow int before Fits judges it
        // and before anything is allocated.
        if (!r->Dim(&b, "bottleneck width") ||
            !r->Fits(static_cast<long>(inDim) * b, "bottleneck weights"))
          break;
        bnW = new ZMat(inDim, b);
        bnB = new ZVec(b);
        if (!r->Mat(bnW, "bottleneck weights") || !r->Vec(bnB, "bottleneck bias")) break;
      }
      // With a bottleneck of b = 64 and inDim = 512, W is 64 x outDim; without a bottleneck it is
      // 512 x outDim.
      const int k = p.bottleneck ? b : inDim;
      if (!r->Fits(static_cast<long>(k) * outDim, "linear weights")) break;
      W = new ZMat(k, outDim);
      if (!r->Mat(W, "linear weights")) break;
      if (p.layerNorm) {
        gain = new ZVec(outDim);
        nbias = new ZVec(outDim);
        if (!r->Vec(gain, "layer-normalisation gain") || !r->Vec(nbias, "layer-normalisation bias")) break;
      } else {
        bias_ = new ZVec(outDim);
        if (!r->Vec(bias_, "linear bias")) break;
      }
      p.bnWeightT = bnW;
      p.bnBias = bnB;
      p.weightT = W;
      p.bias = bias_;
      p.normGain = gain;
      p.normBias = nbias;
      status = SetParams(p);
    } while (false);
    // SetParams has copied everything it needs. Deleting a null pointer does nothing, so this
    // cleanup runs the same way whichever branch was taken.
    delete bnW;
    delete bnB;
    delete W;
    delete bias_;
    delete gain;
    delete nbias;
    return status;
  });
}

// The layout comes from the caller, not from the stream, and matrices are stored one row per
// output.
int Nnet_LinearTransform::ReadData_Old(ZInput* in, bool ln, bool bn, int b, const std::string& act) {
  return NnetInput::Use(in, [&](NnetInput* r) {
    Params p;
    p.layerNorm = ln;
    p.bottleneck = bn;
    p.activation = act;
    const int k = bn ? b : inDim;
    ZMat* bnW = nullptr;
    ZMat* bnWT = nullptr;
    ZVec* bnB = nullptr;
    ZMat* W = nullptr;
    ZMat* WT = nullptr;
    // The legacy record always holds a bias. SetParams copies it only when ln is false.
    ZVec* bias_ = new ZVec(outDim);
    ZVec* gain = nullptr;
    ZVec* nbias = nullptr;
    int status = 1;
    do {
      if (bn) {
        if (!r->Fits(static_cast<long>(b) * inDim, "bottleneck weights")) break;
        bnW = new ZMat(b, inDim);
        bnB = new ZVec(b);
        if (!r->Mat(bnW, "bottleneck weights") || !r->Vec(bnB, "bottleneck bias")) break;
        // For example, b = 64 and inDim = 512 are read as 64 x 512 and transposed to 512 x 64.
        bnWT = TransposeOf(*bnW);
      }
      if (!r->Fits(static_cast<long>(outDim) * k, "layer weights")) break;
      W = new ZMat(outDim, k);
      if (!r->Mat(W, "layer weights") || !r->Vec(bias_, "layer bias")) break;
      WT = TransposeOf(*W);
      if (ln) {
        // The legacy format has no normalisation vectors: unit gain, no shift.
        gain = new ZVec(outDim);
        nbias = new ZVec(outDim);
        gain->Add(1.0f);
      }
      p.bnWeightT = bnWT;
      p.bnBias = bnB;
      p.weightT = WT;
      p.bias = bias_;
      p.normGain = gain;
      p.normBias = nbias;
      status = SetParams(p);
    } while (false);
    delete bnW;
    delete bnWT;
    delete bnB;
    delete W;
    delete WT;
    delete bias_;
    delete gain;
    delete nbias;
    return status;
  });
}

// Fields are written in the order ReadData reads them. The panels are copied back into plain
// matrices before writing.
int Nnet_LinearTransform::WriteData(ZOutput* out) const {
  NnetWriteFlag(out, layerNorm);
  NnetWriteFlag(out, bottleneck);
  out->WriteToken(activation.c_str());
  if (bottleneck) {
    out->WriteBasicType(&bottleneckDim);
    ZMat bnW(inDim, bottleneckDim);
    bnWeight->CopyTo(&bnW);
    bnW.Write(out);
    bnBias->Write(out);
  }
  ZMat W(weight->rows, outDim);
  weight->CopyTo(&W);
  W.Write(out);
  if (layerNorm)
    norm->WriteData(out);
  else
    bias->Write(out);
  return 0;
}

std::string Nnet_LinearTransform::Describe() const {
  // For example, a layer with no activation name and a 64-wide bottleneck describes itself as
  // "activation none, bottleneck 64".
  std::string s = "activation " + (activation.empty() ? std::string("none") : activation);
  if (bottleneck) s += ", bottleneck " + std::to_string(bottleneckDim);
  if (layerNorm) s += ", layer normalisation";
  return s;
}

Nnet_Component_Memory* Nnet_LinearTransform::GeneratePropagateMemory(int rows) {
  return new Nnet_Component_Memory_LinearTransfrom(this, rows);
}

int Nnet_LinearTransform::PropagateFnc_Mat(ZMat_Neon* in, Nnet_Component_Memory* base, ZMat_Neon*& out) {
  // The cast holds only for memory made by GeneratePropagateMemory. ConfigMem runs first so that
  // every buffer has in->rows rows.
  auto* mem = static_cast<Nnet_Component_Memory_LinearTransfrom*>(base);
  mem->ConfigMem(in);
  ZMat_Neon* x = in;
  if (bottleneck) {
    // The bias rows are copied in first, and the product in x bnWeight is then added to them.
    mem->bnOut->RowCopy_N(bnBias4.get());
    mem->bnOut->Add_aAB_Panel(in, bnWeight.get());
    x = mem->bnOut.get();
  }
  ZMat_Neon* y = mem->out.get();
  y->RowCopy_N(bias4.get());
  y->Add_aAB_Panel(x, weight.get());
  // Layer normalisation and the activation work on the plain copy, and the result is copied back
  // into the tiled output.
  y->CopyTo(mem->outPlain.get());
  if (layerNorm) norm->PropagateFnc_Mat(mem->outPlain.get());
  NnetActivate(activation, mem->outPlain.get());
  y->CopyFrom(mem->outPlain.get());
  out = y;
  return 0;
}

int Nnet_LinearTransform::PropagateFnc_Vec(const ZVec* in, Nnet_Component_Memory* base, ZVec*& out) {
  // Unlike the block path this path never calls ConfigMem, because it uses only the fixed-size
  // vectors bnVec and outVec.
  auto* mem = static_cast<Nnet_Component_Memory_LinearTransfrom*>(base);
  const ZVec* x = in;
  if (bottleneck) {
    mem->bnVec->Copy(bnBias.get());
    mem->bnVec->Add_aATX_Panel(bnWeight.get(), in);
    x = mem->bnVec.get();
  }
  ZVec* y = mem->outVec.get();
  y->Copy(bias.get());
  y->Add_aATX_Panel(weight.get(), x);
  if (layerNorm) norm->PropagateFnc_Vec(y);
  NnetActivate(activation, y);
  out = y;
  return 0;
}

}  // namespace __kestrel4__
