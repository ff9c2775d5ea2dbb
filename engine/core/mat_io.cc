// Vectors and matrices in the token format: "FV" and "FM" headed forms
// (type 0), bare values (type 2), and the packed lower triangle ("FP") of a
// symmetric matrix.
#include "engine/core/io.h"
#include "engine/core/mat.h"

namespace __kestrel4__ {

int ZVec::Read(ZInput* in) {
  if (in->type == 0) {
    in->ReadToken();  // "FV"
    int stored = 0;
    in->ReadBasicType(&stored);  // the vector's own length decides
  } else if (in->type != 2) {
    return 0;
  }
  in->ReadArray(data, len);
  return 0;
}

int ZVec::Write(ZOutput* out) {
  out->WriteToken("FV");
  out->WriteBasicType(&len);
  out->WriteArray(data, len);
  return 0;
}

int ZMat::Read(ZInput* in) {
  if (in->type == 0) {
    in->ReadToken();  // "FM"
    int r = 0, c = 0;
    in->ReadBasicType(&r);
    in->ReadBasicType(&c);
    // Well-formed models always agree with the owner's size. Never write past
    // our storage: read what fits, skip the rest of each stored row and any
    // extra rows. Stored rows without columns hold nothing, however many.
    if (c <= 0) return 0;
    float skip[64];
    for (int i = 0; i < r; ++i) {
      int take = 0;
      if (i < rows && cols > 0) {
        take = c < cols ? c : cols;
        in->ReadArray(row[i], take);
      }
      for (int left = (c > take ? c - take : 0); left > 0;) {
        int n = left < 64 ? left : 64;
        in->ReadArray(skip, n);
        left -= n;
        if (in->IsEof()) break;
      }
      if (in->IsEof() && i >= rows) break;
    }
  } else if (in->type == 2) {
    if (cols > 0)
      for (int i = 0; i < rows; ++i) in->ReadArray(row[i], cols);
  }
  return 0;
}

int ZMat::Write(ZOutput* out) {
  if (out->type == 0) {
    out->WriteToken("FM");
    out->WriteBasicType(&rows);
    out->WriteBasicType(&cols);
  } else if (out->type != 2) {
    return 0;
  }
  if (cols > 0)
    for (int i = 0; i < rows; ++i) out->WriteArray(row[i], cols);
  return 0;
}

int ZMat::Read_Sy(ZInput* in) {
  in->ReadToken();  // "FP"
  int stored = 0;
  in->ReadBasicType(&stored);
  for (int i = 0; i < rows; ++i) in->ReadArray(row[i], i + 1);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < i; ++j) row[j][i] = row[i][j];
  return 0;
}

int ZMat::Write_Sy(ZOutput* out) {
  out->WriteToken("FP");
  out->WriteBasicType(&rows);
  for (int i = 0; i < rows; ++i) out->WriteArray(row[i], i + 1);
  return 0;
}

}  // namespace __kestrel4__
