/*
 * Runs LSTM cells over a block of frames and wraps them as a one-way layer and a two-way layer.
 * Each block call clears the gates, cell state and recurrent output, then multiplies every frame
 * by the input weights in one product. It then walks the frames forward, or backward for a
 * backward cell, adding the recurrent product of the previous output. Next it splits the four gate
 * blocks, updates the cell state and writes one output row. The two-way layer runs both cells on
 * the same input and joins their rows side by side. Both layers' one-vector methods return 0
 * without producing output.
 */
#include "engine/nnet/lstm.h"

#include <cstring>
#include <memory>

#include "engine/core/grow.h"
#include "engine/nnet/nnet_io.h"

namespace __kestrel4__ {

namespace {

// y[j] = y[j] + a[j] * b[j]
inline void AddProduct(ZVec* y, const ZVec* a, const ZVec* b, int n) {
  // Used for the peephole terms and for adding the input gate times the candidate to the cell
  // state.
  for (int j = 0; j < n; ++j) y->data[j] = y->data[j] + a->data[j] * b->data[j];
}

// y[j] = y[j] * a[j]
inline void Multiply(ZVec* y, const ZVec* a, int n) {
  for (int j = 0; j < n; ++j) y->data[j] = y->data[j] * a->data[j];
}

// The reader holds its temporaries in these, so every early return frees them.
template <typename T>
using Own = std::unique_ptr<T>;

}  // namespace

// ------------------------------------------------------------ cell memory

Nnet_Memory_Lstm_Cell::Nnet_Memory_Lstm_Cell(Nnet_Lstm_Cell* owner, int rows)
    : cell(owner), capacity(rows < 1 ? 1 : rows) {
  // capacity was raised to at least 1 above, so every buffer gets a row even when rows is 0 or
  // negative.
  const int C = owner->cellDim, R = owner->outDim;
  // gates is the tiled matrix that receives the block product; gatesPlain is a plain copy that the
  // frame loop reads row by row.
  gates.reset(new ZMat_Neon(capacity, 4 * C, false));
  gatesPlain.reset(new ZMat(capacity, 4 * C));
  z.reset(new ZVec(4 * C));
  g.reset(new ZVec(C));
  i.reset(new ZVec(C));
  f.reset(new ZVec(C));
  o.reset(new ZVec(C));
  c.reset(new ZVec(C));
  m.reset(new ZVec(C));
  r.reset(new ZVec(R));
  outPlain.reset(new ZMat(capacity, R));
}

Nnet_Memory_Lstm_Cell::~Nnet_Memory_Lstm_Cell() {}

int Nnet_Memory_Lstm_Cell::ConfigMem(const ZMat_Neon* in) {
  const int T = in->rows;
  const int C4 = gates->cols, R = outPlain->cols;
  // The plain gate and output matrices follow the tiled gates' capacity.
  if (z_grow(gates, capacity, T, [C4](int n) { return std::unique_ptr<ZMat_Neon>(new ZMat_Neon(n, C4, false)); }) > 0) {
    gatesPlain.reset(new ZMat(capacity, C4));
    outPlain.reset(new ZMat(capacity, R));
  }
  gates->ResetRow(T);
  gatesPlain->ResetRow(T);
  outPlain->ResetRow(T);
  // Clearing matters because the block product is added into gates. Zeroing c and r gives every
  // block a zero starting state.
  gates->Clean();
  c->Clean();
  r->Clean();
  // This always returns 1, unlike the component memories, which return whether they grew.
  return 1;
}

// ------------------------------------------------------------ cell

Nnet_Lstm_Cell::Nnet_Lstm_Cell(int in, int out, bool fwd)
    : forward(fwd ? 1 : 0),
      inDim(in),
      outDim(out),
      cellDim(out),
      layerNorm(false),
      peephole(false),
      forgetBias(0.0f),
      norms{} {}

Nnet_Lstm_Cell::~Nnet_Lstm_Cell() {}

// Optional parts from an earlier load are dropped first, so a reload without norms, peepholes or a
// projection keeps none of the old ones.
int Nnet_Lstm_Cell::SetParams(const Params& p) {
  for (auto& n : norms) n.reset();
  gateBias.reset();
  peepF.reset();
  peepI.reset();
  peepO.reset();
  proj.reset();
  inDim = p.in;
  outDim = p.out;
  cellDim = p.cell;
  layerNorm = p.layerNorm;
  peephole = p.peephole;
  forgetBias = p.forgetBias;
  activation = p.activation;
  const int C = cellDim;
  wx.reset(new ZMat_Neon(inDim, 4 * C, false));
  wx->CopyFrom(p.wx);
  wr.reset(new ZMat_Neon(outDim, 4 * C, true));
  wr->CopyFrom(p.wr);
  if (layerNorm) {
    for (int k = 0; k < 5; ++k) {
      norms[k].reset(new Nnet_LayerNorm(C));
      norms[k]->gain->Copy(p.normGain[k]);
      norms[k]->bias->Copy(p.normBias[k]);
    }
  } else {
    gateBias.reset(new ZVec(4 * C));
    gateBias->Copy(p.gateBias);
  }
  if (peephole) {
    peepF.reset(new ZVec(C));
    peepF->Copy(p.peepF);
    peepI.reset(new ZVec(C));
    peepI->Copy(p.peepI);
    peepO.reset(new ZVec(C));
    peepO->Copy(p.peepO);
  }
  // A projection exists only when the cell width differs from the output width. With C = 1024 and
  // R = 256 a 1024 x 256 matrix is read; with C == R the masked cell output is copied straight to
  // r.
  if (C != outDim) {
    proj.reset(new ZMat_Neon(C, outDim, true));
    proj->CopyFrom(p.proj);
  }
  return 0;
}

int Nnet_Lstm_Cell::ReadData(ZInput* in) {
  return NnetInput::Use(in, [this](NnetInput* r) {
    Params p;
    std::string act;
    if (!r->Dim(&p.in, "LSTM cell input width") || !r->Dim(&p.out, "LSTM cell output width") ||
        !r->Dim(&p.cell, "LSTM cell width") || !r->Flag(&p.layerNorm, "LSTM cell flags") ||
        !r->Flag(&p.peephole, "LSTM cell flags") || !r->Float(&p.forgetBias, "LSTM forget-gate bias") ||
        !r->Token(&act, "LSTM cell activation"))
      return 1;
    p.activation = act;
    const int I = p.in, R = p.out, C = p.cell;
    // The 4L literal makes the size long. For C = 512 and I = 80 the check covers 163840 floats.
    if (!r->Fits(4L * C * I, "LSTM input weights")) return 1;
    Own<ZMat> wxm(new ZMat(I, 4 * C));
    if (!r->Mat(wxm.get(), "LSTM input weights")) return 1;
    if (!r->Fits(4L * C * R, "LSTM recurrent weights")) return 1;
    Own<ZMat> wrm(new ZMat(R, 4 * C));
    if (!r->Mat(wrm.get(), "LSTM recurrent weights")) return 1;
    p.wx = wxm.get();
    p.wr = wrm.get();
    Own<ZVec> gains[5], biases[5], gb, pf, pi, po;
    Own<ZMat> pm;
    if (p.layerNorm) {
      // The five norms are stored as gain then bias for each one in turn, in the order the Params
      // comment gives.
      for (int k = 0; k < 5; ++k) {
        gains[k].reset(new ZVec(C));
        biases[k].reset(new ZVec(C));
        if (!r->Vec(gains[k].get(), "LSTM layer-normalisation gain") ||
            !r->Vec(biases[k].get(), "LSTM layer-normalisation bias"))
          return 1;
        p.normGain[k] = gains[k].get();
        p.normBias[k] = biases[k].get();
      }
    } else {
      gb.reset(new ZVec(4 * C));
      if (!r->Vec(gb.get(), "LSTM gate bias")) return 1;
      p.gateBias = gb.get();
    }
    if (p.peephole) {
      pf.reset(new ZVec(C));
      pi.reset(new ZVec(C));
      po.reset(new ZVec(C));
      if (!r->Vec(pf.get(), "LSTM peephole weights") || !r->Vec(pi.get(), "LSTM peephole weights") ||
          !r->Vec(po.get(), "LSTM peephole weights"))
        return 1;
      p.peepF = pf.get();
      p.peepI = pi.get();
      p.peepO = po.get();
    }
    if (C != R) {
      if (!r->Fits(static_cast<long>(C) * R, "LSTM projection")) return 1;
      pm.reset(new ZMat(C, R));
      if (!r->Mat(pm.get(), "LSTM projection")) return 1;
      p.proj = pm.get();
    }
    return SetParams(p);
  });
}

// Fields are written in the order ReadData reads them, so a written cell reads back unchanged.
int Nnet_Lstm_Cell::WriteData(ZOutput* out) const {
  out->WriteBasicType(&inDim);
  out->WriteBasicType(&outDim);
  out->WriteBasicType(&cellDim);
  NnetWriteFlag(out, layerNorm);
  NnetWriteFlag(out, peephole);
  out->WriteBasicType(&forgetBias);
  out->WriteToken(activation.c_str());
  wx->Write(out);
  wr->Write(out);
  if (layerNorm) {
    for (const auto& n : norms) n->WriteData(out);
  } else {
    gateBias->Write(out);
  }
  if (peephole) {
    peepF->Write(out);
    peepI->Write(out);
    peepO->Write(out);
  }
  if (proj != nullptr) proj->Write(out);
  return 0;
}

std::string Nnet_Lstm_Cell::Describe() const {
  std::string s = "cell " + std::to_string(cellDim) + ", activation " +
                  (activation.empty() ? std::string("none") : activation);
  if (peephole) s += ", peepholes";
  if (layerNorm) s += ", layer normalisation";
  // The forget bias is reported only without layer normalisation, because only that branch of the
  // frame loop adds it.
  if (!layerNorm && forgetBias != 0.0f) s += ", forget bias " + std::to_string(forgetBias);
  if (proj != nullptr) s += ", projection to " + std::to_string(outDim);
  return s;
}

int Nnet_Lstm_Cell::PropagateFnc_Mat(ZMat_Neon* in, Nnet_Memory_Lstm_Cell* mem, ZMat*& out) {
  mem->ConfigMem(in);
  const int T = in->rows, C = cellDim, R = outDim;
  // gates was cleared by ConfigMem, so it now holds in x wx for all T frames.
  mem->gates->Add_aAB_NEON(in, wx.get());
  mem->gates->CopyTo(mem->gatesPlain.get());
  ZVec *z = mem->z.get(), *g = mem->g.get(), *i = mem->i.get(), *f = mem->f.get(), *o = mem->o.get(),
       *c = mem->c.get(), *m = mem->m.get(), *r = mem->r.get();
  for (int n = 0; n < T; ++n) {
    // A backward cell visits the frames in reverse: for T = 3, t runs 2, 1, 0.
    const int t = forward ? n : T - 1 - n;
    std::memcpy(z->data, mem->gatesPlain->row[t], sizeof(float) * 4 * C);
    // The gate bias is added only without layer normalisation. With it, the norms supply the
    // shifts.
    if (!layerNorm) z->RowAdd(gateBias.get());
    // This adds the recurrent product of the previous output r, which is zero at the first step.
    z->Add_aAX_NENO(wr.get(), r);
    // The gates are split in the order candidate, input, forget, output, as the header's layout
    // describes.
    std::memcpy(g->data, z->data, sizeof(float) * C);
    std::memcpy(i->data, z->data + C, sizeof(float) * C);
    std::memcpy(f->data, z->data + 2 * C, sizeof(float) * C);
    std::memcpy(o->data, z->data + 3 * C, sizeof(float) * C);
    if (layerNorm) {
      if (peephole) {
        // The input and forget peepholes read the cell state before it is updated.
        AddProduct(f, peepF.get(), c, C);
        AddProduct(i, peepI.get(), c, C);
      }
      norms[0]->PropagateFnc_Vec(i);
      norms[1]->PropagateFnc_Vec(g);
      norms[2]->PropagateFnc_Vec(f);
      f->RowSigMoid();
      // The cell state becomes c = f * c + i * g, with f and i already squashed.
      Multiply(c, f, C);
      i->RowSigMoid();
      g->RowActive(activation);
      AddProduct(c, i, g, C);
      // The output peephole reads the updated cell state.
      if (peephole) AddProduct(o, peepO.get(), c, C);
      m->Copy(c);
      norms[3]->PropagateFnc_Vec(m);
      m->RowActive(activation);
      norms[4]->PropagateFnc_Vec(o);
      o->RowSigMoid();
    } else {
      // forgetBias is added before the sigmoid in this branch only.
      f->Add(forgetBias);
      if (peephole) AddProduct(f, peepF.get(), c, C);
      f->RowSigMoid();
      if (peephole) AddProduct(i, peepI.get(), c, C);
      i->RowSigMoid();
      g->RowActive(activation);
      Multiply(c, f, C);
      AddProduct(c, i, g, C);
      if (peephole) AddProduct(o, peepO.get(), c, C);
      o->RowSigMoid();
      m->Copy(c);
      m->RowActive(activation);
    }
    // The cell output is the activation of c times the output gate.
    Multiply(m, o, C);
    if (proj == nullptr) {
      r->Copy(m);
    } else {
      r->Clean();
      r->Add_aAX_NENO(proj.get(), m);
    }
    // Row t is written, not row n, so a backward cell's outputs line up with their input frames.
    std::memcpy(mem->outPlain->row[t], r->data, sizeof(float) * R);
  }
  out = mem->outPlain.get();
  return 0;
}

// ------------------------------------------------------------ layers

Nnet_Memory_Lstm::Nnet_Memory_Lstm(Nnet_Lstm* layer, int rows)
    : Nnet_Component_Memory(layer, rows), cellMem(new Nnet_Memory_Lstm_Cell(layer->cell.get(), rows)) {}

Nnet_Memory_Lstm::~Nnet_Memory_Lstm() {}

// The cell memory is configured here as well, and cell->PropagateFnc_Mat configures it again. Only
// the base's grew flag is returned.
int Nnet_Memory_Lstm::ConfigMem(const ZMat_Neon* in) {
  const int grew = Nnet_Component_Memory::ConfigMem(in);
  cellMem->ConfigMem(in);
  return grew;
}

Nnet_Memory_BLstm::Nnet_Memory_BLstm(Nnet_BLstm* layer, int rows)
    : Nnet_Component_Memory(layer, rows),
      fwdMem(new Nnet_Memory_Lstm_Cell(layer->fwdCell.get(), rows)),
      bwdMem(new Nnet_Memory_Lstm_Cell(layer->bwdCell.get(), rows)) {}

Nnet_Memory_BLstm::~Nnet_Memory_BLstm() {}

int Nnet_Memory_BLstm::ConfigMem(const ZMat_Neon* in) {
  const int grew = Nnet_Component_Memory::ConfigMem(in);
  bwdMem->ConfigMem(in);
  fwdMem->ConfigMem(in);
  return grew;
}

Nnet_Lstm::Nnet_Lstm(int in, int out) : Nnet_Component(in, out, "<LSTM>"), cell(new Nnet_Lstm_Cell(in, out, true)) {}

Nnet_Lstm::~Nnet_Lstm() {}

int Nnet_Lstm::ReadData(ZInput* in) {
  return NnetInput::Use(in, [this](NnetInput* r) {
    if (cell->ReadData(r) != 0) return 1;
    // The widths read from the cell record must match the layer header. The Fail result is
    // discarded by the comma, and the lambda returns 1.
    if (cell->inDim != inDim || cell->outDim != outDim)
      return r->Fail("the LSTM cell maps " + std::to_string(cell->inDim) + " -> " + std::to_string(cell->outDim) +
                     " but the layer header says " + std::to_string(inDim) + " -> " + std::to_string(outDim)),
             1;
    return 0;
  });
}

int Nnet_Lstm::WriteData(ZOutput* out) const { return cell->WriteData(out); }

std::string Nnet_Lstm::Describe() const { return cell->Describe(); }

Nnet_Component_Memory* Nnet_Lstm::GeneratePropagateMemory(int rows) { return new Nnet_Memory_Lstm(this, rows); }

int Nnet_Lstm::PropagateFnc_Mat(ZMat_Neon* in, Nnet_Component_Memory* base, ZMat_Neon*& out) {
  auto* mem = static_cast<Nnet_Memory_Lstm*>(base);
  mem->ConfigMem(in);
  ZMat* plain = nullptr;
  cell->PropagateFnc_Mat(in, mem->cellMem.get(), plain);
  // The cell's plain T x R result is copied into the tiled output matrix of the layer memory.
  mem->out->CopyFrom(plain);
  out = mem->out.get();
  return 0;
}

// This layer has no one-vector form: the method returns 0 and never sets out.
int Nnet_Lstm::PropagateFnc_Vec(const ZVec*, Nnet_Component_Memory*, ZVec*&) { return 0; }

// Each cell starts at out / 2, but ReadData replaces these widths and then checks only that they
// sum to outDim.
Nnet_BLstm::Nnet_BLstm(int in, int out)
    : Nnet_Component(in, out, "<BLSTM>"),
      fwdCell(new Nnet_Lstm_Cell(in, out / 2, true)),
      bwdCell(new Nnet_Lstm_Cell(in, out / 2, false)) {}

Nnet_BLstm::~Nnet_BLstm() {}

int Nnet_BLstm::ReadData(ZInput* in) {
  return NnetInput::Use(in, [this](NnetInput* r) {
    if (fwdCell->ReadData(r) != 0 || bwdCell->ReadData(r) != 0) return 1;
    if (fwdCell->inDim != inDim || bwdCell->inDim != inDim || fwdCell->outDim + bwdCell->outDim != outDim)
      return r->Fail("the bidirectional LSTM cells map " + std::to_string(fwdCell->inDim) + " -> " +
                     std::to_string(fwdCell->outDim) + " and " + std::to_string(bwdCell->inDim) + " -> " +
                     std::to_string(bwdCell->outDim) + " but the layer header says " + std::to_string(inDim) +
                     " -> " + std::to_string(outDim)),
             1;
    return 0;
  });
}

int Nnet_BLstm::WriteData(ZOutput* out) const {
  fwdCell->WriteData(out);
  return bwdCell->WriteData(out);
}

std::string Nnet_BLstm::Describe() const {
  return "forward: " + fwdCell->Describe() + "; backward: " + bwdCell->Describe();
}

Nnet_Component_Memory* Nnet_BLstm::GeneratePropagateMemory(int rows) { return new Nnet_Memory_BLstm(this, rows); }

int Nnet_BLstm::PropagateFnc_Mat(ZMat_Neon* in, Nnet_Component_Memory* base, ZMat_Neon*& out) {
  auto* mem = static_cast<Nnet_Memory_BLstm*>(base);
  mem->ConfigMem(in);
  ZMat* fwd = nullptr;
  ZMat* bwd = nullptr;
  fwdCell->PropagateFnc_Mat(in, mem->fwdMem.get(), fwd);
  bwdCell->PropagateFnc_Mat(in, mem->bwdMem.get(), bwd);
  const int Rf = fwdCell->outDim, Rb = bwdCell->outDim;
  // In row t the forward cell's Rf values come first, followed by the backward cell's Rb values
  // for the same frame.
  for (int t = 0; t < in->rows; ++t) {
    std::memcpy(mem->outPlain->row[t], fwd->row[t], sizeof(float) * Rf);
    std::memcpy(mem->outPlain->row[t] + Rf, bwd->row[t], sizeof(float) * Rb);
  }
  mem->out->CopyFrom(mem->outPlain.get());
  out = mem->out.get();
  return 0;
}

int Nnet_BLstm::PropagateFnc_Vec(const ZVec*, Nnet_Component_Memory*, ZVec*&) { return 0; }

}  // namespace __kestrel4__
