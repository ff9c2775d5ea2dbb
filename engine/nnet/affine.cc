/*
 * Loads, stores and evaluates the affine layer. SetParams keeps the transposed weights as panels
 * and builds the bias vector and its four-row replica. ReadData parses the file's form and hands
 * over to SetParams, and WriteData reverses that. Both propagate paths start from the bias and add
 * the product into the memory's buffer.
 */
#include "engine/nnet/affine.h"

#include "engine/nnet/nnet_io.h"

namespace __kestrel4__ {

Nnet_AffineTransform::Nnet_AffineTransform(int in, int out)
    : Nnet_Component(in, out, "<AffineTransform>") {}

Nnet_AffineTransform::~Nnet_AffineTransform() {}

int Nnet_AffineTransform::SetParams(const ZMat* W, const ZVec* b) {
  bias.reset(new ZVec(outDim));
  bias->Copy(b);
  weight.reset(new ZMat_Panel(inDim, outDim));
  // CopyFromT transposes the outDim x inDim file matrix into W^T.
  weight->CopyFromT(W);
  bias4.reset(new ZMat_Neon(4, outDim, false));
  bias4->RowCopy_4(bias.get());
  return 0;
}

int Nnet_AffineTransform::ReadData(ZInput* in) {
  return NnetInput::Use(in, [this](NnetInput* r) {
    std::string token;
    float setting = 0.0f;
    for (int k = 0; k < 3; ++k)
      if (!r->Token(&token, "training settings") || !r->Float(&setting, "training settings")) return 1;
    // The count is formed in long, so large dimensions cannot overflow int, and it is checked
    // before W is allocated.
    if (!r->Fits(static_cast<long>(outDim) * inDim, "affine weights")) return 1;
    ZMat W(outDim, inDim);
    ZVec b(outDim);
    if (!r->Mat(&W, "affine weights") || !r->Vec(&b, "affine bias")) return 1;
    return SetParams(&W, &b);
  });
}

int Nnet_AffineTransform::WriteData(ZOutput* out) const {
  const float zero = 0.0f;
  for (const char* t : {"<LearnRateCoef>", "<BiasLearnRateCoef>", "<MaxNorm>"}) {
    out->WriteToken(t);
    out->WriteBasicType(&zero);
  }
  ZMat W(outDim, inDim);
  weight->CopyToT(&W);
  W.Write(out);
  bias->Write(out);
  return 0;
}

int Nnet_AffineTransform::PropagateFnc_Mat(ZMat_Neon* in, Nnet_Component_Memory* mem, ZMat_Neon*& out) {
  mem->ConfigMem(in);
  ZMat_Neon* y = mem->out.get();
  // Every row starts as b, from bias4's four copies repeated over the block, and the product is
  // then added to it.
  y->RowCopy_N(bias4.get());
  y->Add_aAB_Panel(in, weight.get());
  out = y;
  return 0;
}

int Nnet_AffineTransform::PropagateFnc_Vec(const ZVec* in, Nnet_Component_Memory* mem, ZVec*& out) {
  ZVec* y = mem->outVec.get();
  y->Copy(bias.get());
  y->Add_aATX_Panel(weight.get(), in);
  out = y;
  return 0;
}

}  // namespace __kestrel4__
