// Debug prints of vectors and matrices to standard output: the first values
// of a vector, a 5 x 5 summary of a matrix (mean magnitudes folded modulo 5),
// the raw integers of an index matrix, the first bins of a spectrum.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/mat.h"

namespace __kestrel4__ {

int ZVec::Print(const char* name) {
  std::printf("%s(%d)----------------------------------------------\n", name, len);
  int n = len < 10 ? len : 10;
  for (int i = 0; i < n; ++i) std::printf("%0.10f ", data[i]);
  std::puts("\r\n\r");
  return 0;
}

int ZMat::Print(const char* name) {
  int R = rows < 5 ? rows : 5;
  int C = cols < 5 ? cols : 5;
  double sum[5][5] = {};
  if (R > 0 && C > 0) {
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < cols; ++j) sum[i % R][j % C] += std::fabs(row[i][j]);
  }
  std::printf("--------------%s(%d,%d)----------------------------------------------\n", name, rows, cols);
  for (int i = 0; i < R; ++i) {
    for (int j = 0; j < C; ++j) std::printf("%f ", R * sum[i][j] * C / rows / cols);
    std::puts("\r");
  }
  std::puts("\r");
  return 0;
}

int ZMat::Print_I(const char* /*name*/) {
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      int v;
      std::memcpy(&v, &row[i][j], sizeof(v));
      std::printf("%04d ", v);
    }
    std::puts("\r");
  }
  std::puts("\r");
  return 0;
}

int ZCMat::Print(const char* name) {
  std::printf("--------------%s(%d,%d)----------------------------------------------\n", name, rows, cols);
  int R = rows < 5 ? rows : 5;
  int C = cols < 5 ? cols : 5;
  for (int i = 0; i < R; ++i) {
    for (int j = 0; j < C; ++j) std::printf("(%d:%f,%f) ", j, row[i][j].re, row[i][j].im);
    std::puts("\r");
  }
  std::puts("\r");
  return 0;
}

}  // namespace __kestrel4__
