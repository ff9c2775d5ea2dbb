// Float vectors and matrices with padded, aligned storage and the complex
// matrix of spectra. The arithmetic is in mat.cc, the debug prints in
// mat_print.cc, the token format in mat_io.cc, the localiser's phase
// transform in phase_transform.cc; the process-wide lookup tables that the
// activations read (the static members below) are in tables.h.
//
// Vectors hold ceil(len/16)*16 floats, matrix rows are padded to a multiple
// of 4 floats and 16-byte aligned, so the four-wide kernels never need a tail.
// General products go to CBLAS; the network's hot paths use the tiled matrix
// (tiled.h).
#ifndef KESTREL_CORE_MAT_H
#define KESTREL_CORE_MAT_H

#include <string>

#include "engine/core/io.h"
#include "engine/core/tables.h"

namespace __kestrel4__ {

class ZMat;
class ZMat_Neon;
class ZMat_Panel;

class ZVec {
 public:
  explicit ZVec(int n);
  ~ZVec();
  ZVec(const ZVec&) = delete;
  ZVec& operator=(const ZVec&) = delete;

  int Clean();
  int CheckMaxSize(int m);
  int Copy(const ZVec* v);
  int Add(float x);
  int RowAdd(ZVec* v);
  int RowMul(ZVec* v);
  int RowMul(float x);
  int Add_aXY(ZVec* x, ZVec* y);
  int Add_aAX_NENO(const ZMat_Neon* A, const ZVec* x);  // defined with the tiled kernels
  // this += B^T x for a K x N panel operand (a layer's weights, one frame):
  // reads x over B's K rounded up to 4, writes this over N rounded up to 4.
  int Add_aATX_Panel(const ZMat_Panel* B, const ZVec* x);  // defined with the panels
  int RowSigMoid();
  int RowTanh();
  int RowRelu();
  int RowSoftMax();
  int RowActive(const std::string& name);
  float Sum();
  float Dot(ZVec* v) const;
  float Dot(const float* p) const;
  int MaxId();
  int RowSum2(ZMat* m);
  int Add_aX(ZVec* x, float a);
  int Add_aAX(const ZMat* A, const ZVec* x, float a);
  int Add_aATX(ZMat* A, ZVec* x, float a);
  int Add_aAX_Sy(ZMat* A, ZVec* x, float a);
  int Print(const char* name);
  int Read(ZInput* in);
  int Write(ZOutput* out);

  // Floats the storage holds (len rounded up to 16).
  int Capacity() const { return (len + 15) / 16 * 16; }

  int len;
  float* data;
  float* base;
};

class ZMat {
 public:
  ZMat(int rows, int cols);
  ~ZMat();
  ZMat(const ZMat&) = delete;
  ZMat& operator=(const ZMat&) = delete;

  int Clean();
  int Copy(const ZMat* m);
  int Copy(ZVec** v, int n);
  int RowCopy(const ZVec* v);
  int RowCopy_4(const ZVec* v);
  int RowCopy_N(const ZMat* m);
  int ResetRow(int n);
  int RowMul(float x);
  int RowMul(ZVec* v);
  int RowAdd(const ZVec* v);
  int RowSigMoid();
  int RowTanh();
  int RowRelu();
  int RowSoftMax();
  int Add(float x);
  int Add_aA(const ZMat* A, float a);
  int Add_aXYT(const ZVec* x, const ZVec* y, float a);
  int Add_aAB(const ZMat* A, const ZMat* B, float a);
  int Add_aATB(const ZMat* A, const ZMat* B, float a);
  int Add_aABT(const ZMat* A, const ZMat* B, float a);
  int RandInit();
  int FixInit();
  int Print(const char* name);
  int Print_I(const char* name);
  int Read(ZInput* in);
  int Write(ZOutput* out);
  int Read_Sy(ZInput* in);
  int Write_Sy(ZOutput* out);

  static int InitQuickExp();
  static int ExitQuickExp();
  static float QuickLogAdd(float a, float b);

  static float* m_plogtab1;  // ln(1 + e^-x)
  static float* m_plogtab2;  // sigmoid
  static float* m_plogtab3;  // tanh

  int rows;
  int cols;
  int stride;
  float** row;
  float** base;
  int allocRows;  // rows the storage was built for (ResetRow narrows `rows`)
};

struct ZComplex {
  float re;
  float im;
};

class ZCMat {
 public:
  ZCMat(int rows, int cols);
  ~ZCMat();
  ZCMat(const ZCMat&) = delete;
  ZCMat& operator=(const ZCMat&) = delete;

  int Clean();
  int Print(const char* name);
  // Phase transform of the cross-spectra of microphone pairs: for each pair
  // row (two int microphone indices stored in the float cells) and each of
  // the first ceil4(N/2 + 1) bins, X * conj(Y) scaled to unit magnitude.
  static int CalcGcc(ZCMat* spectra, ZMat* pairs, ZCMat* out);

  int rows;
  int cols;
  int stride;
  ZComplex** row;
};

}  // namespace __kestrel4__

#endif
