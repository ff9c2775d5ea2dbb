/*
 * Runs the projected bidirectional LSTM over a whole block of frames. SetParams, reached from
 * ReadData, copies each stream's parameters into the layer. PropagateFnc_Mat computes one stream's
 * input contributions for all rows in a single matrix product. It then walks the rows forward for
 * stream 0 and backward for stream 1, feeding the previous projected output back through the
 * recurrent matrix. Scratch vectors and gate matrices live in Nnet_Memory_BLstm2, while the
 * one-frame path does nothing.
 */
#include "engine/nnet/blstm2.h"

#include <cstring>
#include <memory>

#include "engine/nnet/nnet_io.h"

namespace __kestrel4__ {

namespace {

// y += a * b element-wise over n values; used for the peephole terms and the cell update.
inline void AddProduct(ZVec* y, const ZVec* a, const ZVec* b, int n) {
  for (int j = 0; j < n; ++j) y->data[j] = y->data[j] + a->data[j] * b->data[j];
}

// y *= a element-wise over n values.
inline void Multiply(ZVec* y, const ZVec* a, int n) {
  for (int j = 0; j < n; ++j) y->data[j] = y->data[j] * a->data[j];
}

// Gives the layer its own copy, independent of the caller's vector.
std::unique_ptr<ZVec> CopyOf(const ZVec* v) {
  std::unique_ptr<ZVec> c(new ZVec(v->len));
  c->Copy(v);
  return c;
}

}  // namespace

// Per stream, z holds one row's 4C gate inputs. c is the cell state, h is tanh(c), m is the gated
// output, g, i, f and o are the gate slices, and r is the P-wide projection fed back to the next
// row.
Nnet_Memory_BLstm2::Nnet_Memory_BLstm2(Nnet_BLstm2* layer, int rows) : Nnet_Component_Memory(layer, rows) {
  const int C = layer->cellDim, P = layer->outDim / 2;
  gatesPlain.reset(new ZMat(capacity, 4 * C));
  gates.reset(new ZMat_Neon(capacity, 4 * C, false));
  for (Stream& s : stream) {
    s.z.reset(new ZVec(4 * C));
    for (auto* v : {&s.c, &s.h, &s.m, &s.g, &s.i, &s.f, &s.o}) v->reset(new ZVec(C));
    s.r.reset(new ZVec(P));
  }
}

Nnet_Memory_BLstm2::~Nnet_Memory_BLstm2() {}

int Nnet_Memory_BLstm2::ConfigMem(const ZMat_Neon* in) {
  // The gate matrices follow the base's capacity.
  const int grew = Nnet_Component_Memory::ConfigMem(in);
  // The width 4C is taken from the existing gates matrix.
  if (grew) {
    const int C4 = gates->cols;
    gatesPlain.reset(new ZMat(capacity, C4));
    gates.reset(new ZMat_Neon(capacity, C4, false));
  }
  // Both are trimmed to in's row count, as the base does for out and outPlain.
  gatesPlain->ResetRow(in->rows);
  gates->ResetRow(in->rows);
  return grew;
}

Nnet_BLstm2::Nnet_BLstm2(int in, int out)
    : Nnet_Component(in, out, "<BLstmProjectedStreams>"), cellDim(0), gateDim(0), stream{} {}

Nnet_BLstm2::~Nnet_BLstm2() {}

// C must match the matrices' shapes: wx is 4C x inDim, wr is 4C x P and proj is P x C.
int Nnet_BLstm2::SetParams(int C, const StreamParams& fwd, const StreamParams& bwd) {
  cellDim = C;
  gateDim = 4 * C;
  const int P = outDim / 2;
  const StreamParams* in[2] = {&fwd, &bwd};
  for (int k = 0; k < 2; ++k) {
    Stream& s = stream[k];
    s.bias = CopyOf(in[k]->bias);
    s.peepI = CopyOf(in[k]->peepI);
    s.peepF = CopyOf(in[k]->peepF);
    s.peepO = CopyOf(in[k]->peepO);
    s.wxT.reset(new ZMat_Neon(gateDim, inDim, true));
    s.wxT->CopyFrom(in[k]->wx);
    s.wr.reset(new ZMat_Neon(gateDim, P, false));
    s.wr->CopyFrom(in[k]->wr);
    s.proj.reset(new ZMat_Neon(P, C, false));
    s.proj->CopyFrom(in[k]->proj);
  }
  return 0;
}

int Nnet_BLstm2::ReadData(ZInput* in) {
  return NnetInput::Use(in, [this](NnetInput* r) {
    // An odd width cannot split evenly between the two streams.
    if (outDim % 2 != 0)
      return r->Fail("the projected bidirectional LSTM needs an even output width, not " + std::to_string(outDim)),
             1;
    const int P = outDim / 2;
    std::string token;
    int C = 0;
    if (!r->Token(&token, "cell width") || !r->Dim(&C, "projected LSTM cell width")) return 1;
    float setting = 0.0f;
    // Four training-setting token and value pairs, read and discarded.
    for (int k = 0; k < 4; ++k)
      if (!r->Token(&token, "training settings") || !r->Float(&setting, "training settings")) return 1;
    std::unique_ptr<ZMat> wx[2], wr[2], proj[2];
    std::unique_ptr<ZVec> bias[2], pi[2], pf[2], po[2];
    // p only points into the unique_ptrs above, which stay alive until SetParams has copied them.
    StreamParams p[2];
    for (int k = 0; k < 2; ++k) {
      // Each size is formed in long before allocation, so 4*C*inDim cannot overflow int.
      if (!r->Fits(4L * C * inDim, "projected LSTM input weights")) return 1;
      wx[k].reset(new ZMat(4 * C, inDim));
      if (!r->Mat(wx[k].get(), "projected LSTM input weights")) return 1;
      if (!r->Fits(4L * C * P, "projected LSTM recurrent weights")) return 1;
      wr[k].reset(new ZMat(4 * C, P));
      if (!r->Mat(wr[k].get(), "projected LSTM recurrent weights")) return 1;
      bias[k].reset(new ZVec(4 * C));
      pi[k].reset(new ZVec(C));
      pf[k].reset(new ZVec(C));
      po[k].reset(new ZVec(C));
      if (!r->Vec(bias[k].get(), "projected LSTM gate bias") || !r->Vec(pi[k].get(), "projected LSTM peepholes") ||
          !r->Vec(pf[k].get(), "projected LSTM peepholes") || !r->Vec(po[k].get(), "projected LSTM peepholes"))
        return 1;
      if (!r->Fits(static_cast<long>(P) * C, "projected LSTM projection")) return 1;
      proj[k].reset(new ZMat(P, C));
      if (!r->Mat(proj[k].get(), "projected LSTM projection")) return 1;
      p[k].wx = wx[k].get();
      p[k].wr = wr[k].get();
      p[k].bias = bias[k].get();
      p[k].peepI = pi[k].get();
      p[k].peepF = pf[k].get();
      p[k].peepO = po[k].get();
      p[k].proj = proj[k].get();
    }
    return SetParams(C, p[0], p[1]);
  });
}

// Mirrors ReadData's order: cell width, four zeroed settings, then each stream's matrices and
// vectors.
int Nnet_BLstm2::WriteData(ZOutput* out) const {
  out->WriteToken("<CellDim>");
  out->WriteBasicType(&cellDim);
  const float zero = 0.0f;
  for (const char* t : {"<ClipGradient>", "<MaxNorm>", "<LearnRateCoef>", "<BiasLearnRateCoef>"}) {
    out->WriteToken(t);
    out->WriteBasicType(&zero);
  }
  for (const Stream& s : stream) {
    s.wxT->Write(out);
    s.wr->Write(out);
    s.bias->Write(out);
    s.peepI->Write(out);
    s.peepF->Write(out);
    s.peepO->Write(out);
    s.proj->Write(out);
  }
  return 0;
}

std::string Nnet_BLstm2::Describe() const {
  return "cell " + std::to_string(cellDim) + " per stream, projection to " + std::to_string(outDim / 2) +
         " per stream, peepholes";
}

Nnet_Component_Memory* Nnet_BLstm2::GeneratePropagateMemory(int rows) { return new Nnet_Memory_BLstm2(this, rows); }

int Nnet_BLstm2::PropagateFnc_Mat(ZMat_Neon* in, Nnet_Component_Memory* base, ZMat_Neon*& out) {
  auto* mem = static_cast<Nnet_Memory_BLstm2*>(base);
  mem->ConfigMem(in);
  const int T = in->rows, C = cellDim, P = outDim / 2;
  for (int k = 0; k < 2; ++k) {
    const Stream& s = stream[k];
    Nnet_Memory_BLstm2::Stream& v = mem->stream[k];
    // The input contribution for all T rows comes from one product, in times Wx^T, and the bias is
    // added row-wise on the plain copy.
    mem->gates->Clean();
    mem->gates->Add_aAB_NEON(in, s.wxT.get());
    mem->gates->CopyTo(mem->gatesPlain.get());
    mem->gatesPlain->RowAdd(s.bias.get());
    // Each block starts with zero cell state and zero recurrent output, so nothing carries over
    // between blocks.
    v.c->Clean();
    v.r->Clean();
    for (int n = 0; n < T; ++n) {
      // Forward visits t = 0..T-1 and backward T-1..0; for example, with T = 3, n = 0 gives t = 2
      // when k = 1.
      const int t = k == 0 ? n : T - 1 - n;
      std::memcpy(v.z->data, mem->gatesPlain->row[t], sizeof(float) * 4 * C);
      // Adds Wr times the r of the previously visited row, which is zero for the first row.
      v.z->Add_aAX_NENO(s.wr.get(), v.r.get());
      std::memcpy(v.g->data, v.z->data, sizeof(float) * C);
      std::memcpy(v.i->data, v.z->data + C, sizeof(float) * C);
      std::memcpy(v.f->data, v.z->data + 2 * C, sizeof(float) * C);
      std::memcpy(v.o->data, v.z->data + 3 * C, sizeof(float) * C);
      // The input and forget gates see the old cell state through their peepholes, so this must
      // come before c is updated.
      AddProduct(v.i.get(), s.peepI.get(), v.c.get(), C);
      v.i->RowSigMoid();
      AddProduct(v.f.get(), s.peepF.get(), v.c.get(), C);
      v.f->RowSigMoid();
      v.g->RowTanh();
      // Computes c = f*c + i*g.
      Multiply(v.c.get(), v.f.get(), C);
      AddProduct(v.c.get(), v.i.get(), v.g.get(), C);
      v.h->Copy(v.c.get());
      v.h->RowTanh();
      // The output gate's peephole reads the new cell state, which is why it follows the update.
      AddProduct(v.o.get(), s.peepO.get(), v.c.get(), C);
      v.o->RowSigMoid();
      v.m->Copy(v.h.get());
      Multiply(v.m.get(), v.o.get(), C);
      // r is cleared and recomputed as proj times m, and it becomes the next row's recurrent
      // input.
      v.r->Clean();
      v.r->Add_aAX_NENO(s.proj.get(), v.m.get());
      // Forward values fill columns 0..P-1 of row t, and backward values fill P..2P-1.
      std::memcpy(mem->outPlain->row[t] + k * P, v.r->data, sizeof(float) * P);
    }
  }
  // The plain result is converted to tiled form for the next layer.
  mem->out->CopyFrom(mem->outPlain.get());
  out = mem->out.get();
  return 0;
}

int Nnet_BLstm2::PropagateFnc_Vec(const ZVec*, Nnet_Component_Memory*, ZVec*&) { return 0; }

}  // namespace __kestrel4__
