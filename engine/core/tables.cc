/*
 * Builds and frees the three process-wide tables of log(1+e^-x), sigmoid and tanh, and counts the
 * marks that hold them. z_tables_acquire marks a user and builds the tables when they are missing.
 * z_tables_release unmarks it and frees the tables once the count is zero. QuickLogAdd reads the
 * first table, so the tables must be built before it is called.
 */
#include "engine/core/tables.h"

#include <cmath>
#include <cstdlib>

#include "engine/core/array.h"
#include "engine/core/mat.h"

namespace __kestrel4__ {

float* ZMat::m_plogtab1 = nullptr;
float* ZMat::m_plogtab2 = nullptr;
float* ZMat::m_plogtab3 = nullptr;

namespace {
int g_table_holders = 0;  // marks currently held
}  // namespace

int z_tables_acquire(ZTableMark& mark) {
  if (!mark.held) {
    mark.held = true;
    ++g_table_holders;
  }
  return ZMat::InitQuickExp();
}

int z_tables_release(ZTableMark& mark) {
  if (mark.held) {
    mark.held = false;
    --g_table_holders;
  }
  // This also runs when the mark was not held, so a release with no holders frees the tables.
  if (g_table_holders == 0) ZMat::ExitQuickExp();
  return 0;
}

int ZMat::InitQuickExp() {
  if (m_plogtab1 != nullptr) return 0;
  float* t1 = static_cast<float*>(z_new_ar1(sizeof(float), kTabSize));
  float* t2 = static_cast<float*>(z_new_ar1(sizeof(float), kTabSize));
  float* t3 = static_cast<float*>(z_new_ar1(sizeof(float), kTabSize));
  for (int a = 0; a < kTabSize; ++a) {
    float t = static_cast<float>(16000 - a) * 0.001f;  // t = -x
    float e = expf(t);
    t1[a] = static_cast<float>(std::log(1.0 + e));
    t2[a] = static_cast<float>(1.0 / (1.0 + e));
    float ee = e * e;
    t3[a] = (1.0f - ee) / (1.0f + ee);
  }
  m_plogtab1 = t1;
  m_plogtab2 = t2;
  m_plogtab3 = t3;
  return 0;
}

int ZMat::ExitQuickExp() {
  std::free(m_plogtab1);
  std::free(m_plogtab2);
  std::free(m_plogtab3);
  m_plogtab1 = m_plogtab2 = m_plogtab3 = nullptr;
  return 0;
}

float ZMat::QuickLogAdd(float a, float b) {
  float hi = a, lo = b;
  if (a < b) {
    hi = b;
    lo = a;
  }
  float d = hi - lo;
  if (d > 15.9f) return hi;
  if (d != d) return d;  // not a number: no table entry, the result stays NaN
  float p = d * 1000.0f;
  float s = 16000.0f + p;
  // Index 16000 + 1000 d gives log(1 + e^-d). For a = b = 0 that is entry 16000, log 2, about
  // 0.693.
  return hi + m_plogtab1[static_cast<int>(s)];
}

}  // namespace __kestrel4__
