/*
 * Holds the base layer and its per-layer output memory. The memory starts with room for at least
 * one row. For each block it grows its tiled and plain outputs together, then sets their visible
 * row count to the block's. The base layer's propagate, read and write methods do nothing and
 * return 0. NnetActivate picks an activation by exact name.
 */
#include "engine/nnet/component.h"

#include "engine/core/grow.h"

namespace __kestrel4__ {

// Row counts below 1 are raised to 1, so no buffer is ever empty.
Nnet_Component_Memory::Nnet_Component_Memory(Nnet_Component* c, int rows)
    : out(new ZMat_Neon(rows < 1 ? 1 : rows, c->outDim, false)),
      outPlain(new ZMat(rows < 1 ? 1 : rows, c->outDim)),
      capacity(rows < 1 ? 1 : rows),
      outVec(new ZVec(c->outDim)),
      component(c) {}

Nnet_Component_Memory::~Nnet_Component_Memory() {}

int Nnet_Component_Memory::ConfigMem(const ZMat_Neon* in) {
  const int T = in->rows;
  const int D = component->outDim;
  // Freshly built, so the tiled matrix's padding list is that of the new
  // capacity; the plain copy follows the same capacity.
  auto make = [D](int n) { return std::unique_ptr<ZMat_Neon>(new ZMat_Neon(n, D, false)); };
  // A positive z_grow result means out was rebuilt with a new capacity. outPlain is then rebuilt
  // to match, keeping both in step.
  const int grew = z_grow(out, capacity, T, make) > 0;
  if (grew) outPlain.reset(new ZMat(capacity, D));
  // Both are trimmed to T rows, so later steps see only this block's rows.
  out->ResetRow(T);
  outPlain->ResetRow(T);
  return grew;
}

Nnet_Component::Nnet_Component(int in, int out, const char* n) : inDim(in), outDim(out), name(n) {}

Nnet_Component::~Nnet_Component() {}

int Nnet_Component::PropagateFnc_Mat(ZMat_Neon*, Nnet_Component_Memory*, ZMat_Neon*&) { return 0; }

int Nnet_Component::PropagateFnc_Vec(const ZVec*, Nnet_Component_Memory*, ZVec*&) { return 0; }

Nnet_Component_Memory* Nnet_Component::GeneratePropagateMemory(int rows) {
  return new Nnet_Component_Memory(this, rows);
}

int Nnet_Component::ReadData(ZInput*) { return 0; }

int Nnet_Component::WriteData(ZOutput*) const { return 0; }

// Any other name leaves m unchanged.
void NnetActivate(const std::string& name, ZMat* m) {
  if (name == "Sigmoid")
    m->RowSigMoid();
  else if (name == "Relu")
    m->RowRelu();
  else if (name == "Tanh")
    m->RowTanh();
  else if (name == "Softmax")
    m->RowSoftMax();
}

void NnetActivate(const std::string& name, ZVec* v) {
  if (name == "Sigmoid")
    v->RowSigMoid();
  else if (name == "Relu")
    v->RowRelu();
  else if (name == "Tanh")
    v->RowTanh();
  else if (name == "Softmax")
    v->RowSoftMax();
}

}  // namespace __kestrel4__
