/*
 * Implements the vector and matrix arithmetic: element loops, table-driven activations, log-domain
 * softmax, and CBLAS calls for the products, on storage that pads vectors to 16 floats and matrix
 * rows to a stride of 4 floats. The Add_ methods accumulate into the object rather than overwrite
 * it, so a plain product needs Clean first. The CBLAS calls treat a matrix as one block starting
 * at row[0] with stride floats per row, the same layout Clean zeroes with one memset.
 */
#include "engine/core/mat.h"

#include <cblas.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/core/array.h"
#include "engine/core/util.h"

// The device's own path for the four-wide kernels of this file. 32-bit ARM
// only: there NEON arithmetic never fuses a multiply with an add and always
// flushes subnormal numbers to zero, which is the behaviour the device shows.
#if defined(__arm__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define KESTREL_VEC_NEON 1
#endif

namespace __kestrel4__ {

namespace {

// Round16(20) is 32 and Round4(10) is 12; vector storage and matrix strides are sized by these.
inline int Round16(int n) { return (n + 15) / 16 * 16; }
inline int Round4(int n) { return (n + 3) / 4 * 4; }

// ZMat::QuickLogAdd with selects instead of branches (the gap test goes
// either way at random on network outputs), giving its exact results: hi
// alone past the table's end, the not-a-number difference itself, else hi
// plus the table entry of the same index.
inline float LogAddStep(const float* tab, float a, float b) {
  const bool swap = a < b;
  const float hi = swap ? b : a;
  const float lo = swap ? a : b;
  const float d = hi - lo;
  const bool inTable = d <= 15.9f;  // false for a not-a-number difference
  // For d from 0 to 15.9 the index 16000 + 1000d runs from 16000 to 31900, and d = 0.5 gives 16500
  // after the cast truncates. An out-of-table difference uses dd = 0, so the load stays in range
  // even though its result is discarded.
  const float dd = inTable ? d : 0.0f;
  const float p = dd * 1000.0f;
  const float s = 16000.0f + p;
  const float t = hi + tab[static_cast<int>(s)];
  return inTable ? t : (d != d ? d : hi);
}

float* AllocVec(int n) {
  // Nonpositive sizes give a null vector; otherwise Round16(n) floats aligned to 16 bytes, so n =
  // 20 allocates 32.
  return n > 0 ? static_cast<float*>(z_new_sse_ar1(sizeof(float), Round16(n), 16)) : nullptr;
}

inline float TabLookup(const float* tab, float x) { return tab[z_tab_index(x)]; }

}  // namespace

// ---------------------------------------------------------------- ZVec

ZVec::ZVec(int n) : len(n), data(AllocVec(n)), base(data) {}

ZVec::~ZVec() { std::free(base); }

int ZVec::Clean() {
  // Zeros the padding as well as the len values, so the four-wide kernels read zeros past the end.
  if (data != nullptr) std::memset(data, 0, sizeof(float) * Capacity());
  return 0;
}

int ZVec::CheckMaxSize(int m) {
  // Storage only grows: len 20 with m 10 keeps len 20. Growing discards the old values, and either
  // way the result is all zeros.
  if (len < m) {
    std::free(base);
    data = base = AllocVec(m);
    len = m;
  }
  return Clean();
}

int ZVec::Copy(const ZVec* v) {
  // Copies len rounded up to 4, which stays inside this vector's 16-float capacity.
  if (len > 0) std::memcpy(data, v->data, sizeof(float) * Round4(len));
  return 0;
}

int ZVec::Add(float x) {
  for (int i = 0; i < len; ++i) data[i] += x;
  return 0;
}

int ZVec::RowAdd(ZVec* v) {
  for (int i = 0; i < v->len; ++i) data[i] += v->data[i];
  return 0;
}

int ZVec::RowMul(ZVec* v) {
  for (int i = 0; i < v->len; ++i) data[i] *= v->data[i];
  return 0;
}

int ZVec::RowMul(float x) {
  for (int i = 0; i < len; ++i) data[i] *= x;
  return 0;
}

int ZVec::Add_aXY(ZVec* x, ZVec* y) {
  // Four lanes at a time; each lane is one multiply then one add, rounded
  // separately (VMLA does not fuse), so the portable loop gives the same
  // bits for every normal-range value.
  int n = Round4(len);
#if defined(KESTREL_VEC_NEON)
  for (int i = 0; i < n; i += 4)
    vst1q_f32(data + i, vmlaq_f32(vld1q_f32(data + i), vld1q_f32(x->data + i), vld1q_f32(y->data + i)));
#else
  for (int i = 0; i < n; ++i) {
    float p = x->data[i] * y->data[i];
    data[i] = data[i] + p;
  }
#endif
  return 0;
}

int ZVec::RowSigMoid() {
  for (int i = 0; i < len; ++i) data[i] = TabLookup(ZMat::m_plogtab2, data[i]);
  return 0;
}

int ZVec::RowTanh() {
  for (int i = 0; i < len; ++i) data[i] = TabLookup(ZMat::m_plogtab3, data[i]);
  return 0;
}

int ZVec::RowRelu() {
  for (int i = 0; i < len; ++i)
    if (data[i] < 0.0f) data[i] = 0.0f;
  return 0;
}

int ZVec::RowSoftMax() {
  // An empty vector has nothing to normalise, and data[0] is not read.
  if (len <= 0) return 0;
  float s = data[0];
  // s gathers the row's log-add total in index order, starting from the first value, and
  // subtracting it leaves each value relative to that total.
  for (int i = 1; i < len; ++i) s = LogAddStep(ZMat::m_plogtab1, s, data[i]);
  for (int i = 0; i < len; ++i) data[i] -= s;
  return 0;
}

int ZVec::RowActive(const std::string& name) {
  if (name == "Relu") return RowRelu();
  if (name == "Tanh") return RowTanh();
  if (name == "Sigmoid") return RowSigMoid();
  // Names match exactly and with case; any other name, softmax included, returns 1 and leaves the
  // values unchanged.
  return 1;
}

float ZVec::Sum() {
  // Summed in double and rounded once at the end, so long vectors lose less precision than with a
  // float running sum.
  double s = 0.0;
  for (int i = 0; i < len; ++i) s += data[i];
  return static_cast<float>(s);
}

float ZVec::Dot(ZVec* v) const { return cblas_sdot(v->len, v->data, 1, data, 1); }

float ZVec::Dot(const float* p) const {
  float s = 0.0f;
  for (int i = 0; i < len; ++i) s += p[i] * data[i];
  return s;
}

int ZVec::MaxId() {
  // Strict greater-than keeps the first index on ties; an empty vector returns 0.
  int best = 0;
  for (int i = 1; i < len; ++i)
    if (data[i] > data[best]) best = i;
  return best;
}

int ZVec::RowSum2(ZMat* m) {
  for (int i = 0; i < len; ++i) {
    float s = 0.0f;
    // Row i of m feeds element i, so m needs at least len rows.
    for (int j = 0; j < m->cols; ++j) s += m->row[i][j] * m->row[i][j];
    data[i] += s;
  }
  return 0;
}

int ZVec::Add_aX(ZVec* x, float a) {
  cblas_saxpy(len, a, x->data, 1, data, 1);
  return 0;
}

int ZVec::Add_aAX(const ZMat* A, const ZVec* x, float a) {
  // A beta of 1 keeps what data held; the leading dimension is the padded stride, so padding
  // columns are skipped.
  cblas_sgemv(CblasRowMajor, CblasNoTrans, A->rows, A->cols, a, A->row[0], A->stride, x->data, 1, 1.0f, data, 1);
  return 0;
}

int ZVec::Add_aATX(ZMat* A, ZVec* x, float a) {
  cblas_sgemv(CblasRowMajor, CblasTrans, A->rows, A->cols, a, A->row[0], A->stride, x->data, 1, 1.0f, data, 1);
  return 0;
}

int ZVec::Add_aAX_Sy(ZMat* A, ZVec* x, float a) {
  cblas_ssymv(CblasRowMajor, CblasUpper, A->rows, a, A->row[0], A->stride, x->data, 1, 1.0f, data, 1);
  return 0;
}

// ---------------------------------------------------------------- ZMat

ZMat::ZMat(int r, int c) : rows(r), cols(c), stride(Round4(c)), allocRows(r) {
  // The stride pads each row to a multiple of 4 floats, so 10 columns give 12; an empty shape gets
  // no storage.
  row = (r > 0 && c > 0) ? reinterpret_cast<float**>(z_new_sse_ar2(sizeof(float), r, stride, 16)) : nullptr;
  base = row;
}

ZMat::~ZMat() { z_free_ar2(reinterpret_cast<void**>(base)); }

int ZMat::Clean() {
  // Zeros the padding columns too, over the current rows, which ResetRow may have narrowed.
  if (row != nullptr) std::memset(row[0], 0, sizeof(float) * stride * rows);
  return 0;
}

int ZMat::Copy(const ZMat* m) {
  for (int i = 0; i < rows; ++i) std::memcpy(row[i], m->row[i], sizeof(float) * cols);
  return 0;
}

int ZMat::Copy(ZVec** v, int /*n*/) {
  // The count argument is ignored: one vector is read per row of this matrix.
  for (int i = 0; i < rows; ++i) std::memcpy(row[i], v[i]->data, sizeof(float) * cols);
  return 0;
}

int ZMat::RowCopy(const ZVec* v) {
  for (int i = 0; i < rows; ++i) std::memcpy(row[i], v->data, sizeof(float) * cols);
  return 0;
}

int ZMat::RowCopy_4(const ZVec* v) {
  // Always four rows, whatever rows holds, so the matrix must have at least four.
  for (int i = 0; i < 4; ++i) std::memcpy(row[i], v->data, sizeof(float) * cols);
  return 0;
}

int ZMat::RowCopy_N(const ZMat* m) {
  for (int i = 0; i < rows; ++i) std::memcpy(row[i], m->row[0], sizeof(float) * cols);
  return 0;
}

int ZMat::ResetRow(int n) {
  // Only the logical row count changes; storage stays at allocRows, so n must not exceed it.
  rows = n;
  return 0;
}

int ZMat::RowMul(float x) {
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) row[i][j] *= x;
  return 0;
}

int ZMat::RowMul(ZVec* v) {
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) row[i][j] *= v->data[j];
  return 0;
}

int ZMat::RowAdd(const ZVec* v) {
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) row[i][j] += v->data[j];
  return 0;
}

int ZMat::RowSigMoid() {
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) row[i][j] = TabLookup(m_plogtab2, row[i][j]);
  return 0;
}

int ZMat::RowTanh() {
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) row[i][j] = TabLookup(m_plogtab3, row[i][j]);
  return 0;
}

int ZMat::RowRelu() {
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j)
      if (row[i][j] < 0.0f) row[i][j] = 0.0f;
  return 0;
}

int ZMat::RowSoftMax() {
  if (cols <= 0) return 0;
  const float* tab = m_plogtab1;
  int i = 0;
  // Four rows side by side: each row's sum is still one chain of log-adds in
  // ascending column order, but four independent chains keep the processor
  // busy where one waits on the previous step.
  for (; i + 4 <= rows; i += 4) {
    float* x0 = row[i];
    float* x1 = row[i + 1];
    float* x2 = row[i + 2];
    float* x3 = row[i + 3];
    float s0 = x0[0], s1 = x1[0], s2 = x2[0], s3 = x3[0];
    for (int j = 1; j < cols; ++j) {
      s0 = LogAddStep(tab, s0, x0[j]);
      s1 = LogAddStep(tab, s1, x1[j]);
      s2 = LogAddStep(tab, s2, x2[j]);
      s3 = LogAddStep(tab, s3, x3[j]);
    }
    for (int j = 0; j < cols; ++j) {
      x0[j] -= s0;
      x1[j] -= s1;
      x2[j] -= s2;
      x3[j] -= s3;
    }
  }
  // Leftover rows take one chain each: 10 rows give blocks for rows 0 to 7 above, then rows 8 and
  // 9 here.
  for (; i < rows; ++i) {
    float* x = row[i];
    float s = x[0];
    for (int j = 1; j < cols; ++j) s = LogAddStep(tab, s, x[j]);
    for (int j = 0; j < cols; ++j) x[j] -= s;
  }
  return 0;
}

int ZMat::Add(float x) {
  int n = rows < cols ? rows : cols;
  // Only the diagonal changes: a 3 x 5 matrix gets x added to three entries.
  for (int i = 0; i < n; ++i) row[i][i] += x;
  return 0;
}

int ZMat::Add_aA(const ZMat* A, float a) {
  for (int i = 0; i < A->rows; ++i) cblas_saxpy(A->cols, a, A->row[i], 1, row[i], 1);
  return 0;
}

int ZMat::Add_aXYT(const ZVec* x, const ZVec* y, float a) {
  cblas_sger(CblasRowMajor, x->len, y->len, a, x->data, 1, y->data, 1, row[0], stride);
  return 0;
}

int ZMat::Add_aAB(const ZMat* A, const ZMat* B, float a) {
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, A->rows, B->cols, A->cols, a, A->row[0], A->stride,
              B->row[0], B->stride, 1.0f, row[0], stride);
  return 0;
}

int ZMat::Add_aATB(const ZMat* A, const ZMat* B, float a) {
  // A is read transposed: the product is A->cols by B->cols over the shared A->rows.
  cblas_sgemm(CblasRowMajor, CblasTrans, CblasNoTrans, A->cols, B->cols, A->rows, a, A->row[0], A->stride,
              B->row[0], B->stride, 1.0f, row[0], stride);
  return 0;
}

int ZMat::Add_aABT(const ZMat* A, const ZMat* B, float a) {
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, A->rows, B->rows, A->cols, a, A->row[0], A->stride,
              B->row[0], B->stride, 1.0f, row[0], stride);
  return 0;
}

int ZMat::RandInit() {
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) row[i][j] = z_randuniform();
  return 0;
}

int ZMat::FixInit() {
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) row[i][j] = static_cast<float>(i + j);
  return 0;
}

// ---------------------------------------------------------------- ZCMat

ZCMat::ZCMat(int r, int c) : rows(r), cols(c), stride(Round4(c)) {
  // Rows are padded to a multiple of 4 complex values, that is 8 floats.
  row = (r > 0 && c > 0) ? reinterpret_cast<ZComplex**>(z_new_sse_ar2(sizeof(ZComplex), r, stride, 16)) : nullptr;
}

ZCMat::~ZCMat() { z_free_ar2(reinterpret_cast<void**>(row)); }

int ZCMat::Clean() {
  if (row != nullptr) std::memset(row[0], 0, sizeof(ZComplex) * stride * rows);
  return 0;
}

}  // namespace __kestrel4__
