#include "engine/core/buffers.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/array.h"
#include "engine/core/grow.h"
#include "engine/core/log.h"

namespace __kestrel4__ {

namespace {

// Copies n floats (n <= L) of a ring of L floats starting at index start
// (0 <= start < L), wrapping once at most.
void CopyFromRing(const float* ring, int L, int start, int n, float* dst) {
  const int first = L - start < n ? L - start : n;
  std::memcpy(dst, ring + start, sizeof(float) * first);
  if (n > first) std::memcpy(dst + first, ring, sizeof(float) * (n - first));
}

// Copies n floats (n <= L) into a ring of L floats from index start,
// wrapping once at most; returns the index one past the last float written.
int CopyToRing(float* ring, int L, int start, const float* src, int n) {
  const int first = L - start < n ? L - start : n;
  std::memcpy(ring + start, src, sizeof(float) * first);
  if (n > first) std::memcpy(ring, src + first, sizeof(float) * (n - first));
  int end = start + n;
  return end >= L ? end - L : end;
}

}  // namespace

// ---------------------------------------------------------------- ZVecBuff

ZVecBuff::ZVecBuff(int L) : pos(0), vec(new ZVec(L)) {}
ZVecBuff::~ZVecBuff() { delete vec; }

int ZVecBuff::PutBuff(const float* data, int n) {
  const int L = vec->len;
  if (L <= 0 || n <= 0) return 0;
  if (n > L) {
    // Only the newest L floats survive; they land where writing all n would
    // have put them, so the position ends as if every float was written.
    const int skip = n - L;
    data += skip;
    pos = (pos + skip % L) % L;
    n = L;
  }
  pos = CopyToRing(vec->data, L, pos, data, n);
  return 0;
}

int ZVecBuff::GetBuff(float* dst, int a, int b) {
  const int L = vec->len;
  if (b < 0 || a <= b) return 0;
  // Anything further back than the ring reaches is silence.
  if (a > L) {
    const int lost = (a - L < a - b) ? a - L : a - b;
    std::memset(dst, 0, sizeof(float) * lost);
    dst += lost;
    a -= lost;
    if (a <= b) return 0;
  }
  int start = pos - a;
  if (start < 0) start += L;
  CopyFromRing(vec->data, L, start, a - b, dst);
  return 0;
}

int ZVecBuff::Reset() {
  pos = 0;
  return vec->Clean();
}

int ZVecBuff::StoreFile(const char* path, int a, int b) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return 0;
  // Written in slices through a small stack buffer: a dump needs no heap.
  float chunk[1024];
  while (a > b) {
    const int n = a - b < 1024 ? a - b : 1024;
    GetBuff(chunk, a, a - n);
    std::fwrite(chunk, sizeof(float), n, f);
    a -= n;
  }
  std::fclose(f);
  return 0;
}

// ---------------------------------------------------------------- ZMatBuff

ZMatBuff::ZMatBuff(int R, int C) : pos(0), mat(new ZMat(R, C)), from(static_cast<size_t>(R > 0 ? R : 0)) {
  for (int r = 0; r < R; ++r) from[r] = r;
}
ZMatBuff::~ZMatBuff() { delete mat; }

void ZMatBuff::Detach(int n) {
  const int R = mat->rows;
  if (n >= R) {
    // Every row is rewritten: nothing outside the range is left to read it.
    for (int r = 0; r < R; ++r) from[r] = r;
    return;
  }
  // Runs point backwards only, so the frames that read a rewritten row are
  // the run continuing just past the range (up to its next own row).
  int r = pos + n >= R ? pos + n - R : pos + n;
  for (int left = R - n; left > 0 && from[r] != r; --left) {
    std::memcpy(mat->row[r], mat->row[from[r]], sizeof(float) * mat->cols);
    from[r] = r;
    if (++r == R) r = 0;
  }
}

int ZMatBuff::PutBuff(float** rows, int n) {
  if (mat->rows <= 0 || n <= 0) return 0;
  Detach(n);
  for (int i = 0; i < n; ++i) {
    from[pos] = pos;
    std::memcpy(mat->row[pos], rows[i], sizeof(float) * mat->cols);
    if (++pos == mat->rows) pos = 0;
  }
  return 0;
}

int ZMatBuff::TakeRows(int n, float** dst) {
  if (mat->rows <= 0 || n <= 0) return 0;
  Detach(n);
  for (int i = 0; i < n; ++i) {
    from[pos] = pos;
    dst[i] = mat->row[pos];
    if (++pos == mat->rows) pos = 0;
  }
  return 0;
}

int ZMatBuff::ShareRows(int n, const int* source) {
  const int R = mat->rows;
  if (R <= 0 || n <= 0) return 0;
  if (n > R) return -1;
  for (int i = 0; i < n; ++i) {
    const int s = source[i];
    if (s < 0 || s > i || (s < i && source[i - 1] != s)) return -1;
  }
  // Slot of frame i of the n: pos - n + i.
  const int first = pos - n < 0 ? pos - n + R : pos - n;
  for (int i = 0; i < n; ++i) {
    const int r = first + i >= R ? first + i - R : first + i;
    const int s = first + source[i] >= R ? first + source[i] - R : first + source[i];
    from[r] = s;
  }
  return 0;
}

float* ZMatBuff::GetBuff(int k) {
  const int R = mat->rows;
  int r = (pos - k) % R;
  if (r < 0) r += R;
  return mat->row[from[r]];
}

int ZMatBuff::StoreFile(const char* path, int a, int b) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return 0;
  const int32_t count = a - b > 0 ? a - b : 0;
  const int32_t cols = mat->cols;
  std::fwrite(&count, sizeof(count), 1, f);
  std::fwrite(&cols, sizeof(cols), 1, f);
  for (int k = a; k > b; --k) std::fwrite(GetBuff(k), sizeof(float), cols, f);
  std::fclose(f);
  return 0;
}

int ZMatBuff::Reset() {
  pos = 0;
  for (int r = 0; r < mat->rows; ++r) from[r] = r;
  return mat->Clean();
}

// ---------------------------------------------------------------- ZAudBuff_S

ZAudBuff_S::ZAudBuff_S(int L) : bFlag(0), nLen(0), nCap(L > 0 ? L : 0) {
  if (nCap > 0) {
    pData.reset(static_cast<float*>(z_new_ar1(sizeof(float), nCap)));
    if (pData == nullptr) {
      z_log(kLogError, "Error in ZAudBuff_S: no memory for %d samples", nCap);
      nCap = 0;
    }
  }
}

ZAudBuff_S::~ZAudBuff_S() {}

int ZAudBuff_S::PutBuff(const float* data, int n) {
  if (n <= 0) return 0;
  const int64_t need = static_cast<int64_t>(nLen) + n;
  // The capacity is an int count of floats; a store whose doubled need would
  // pass it is refused rather than wrapped or cut.
  const int kept = nLen;
  if (need > nCap &&
      (need > INT32_MAX / 2 ||
       z_grow(pData, nCap, static_cast<int>(need), z_grow_double(static_cast<int>(need)),
              [](int cap) { return ZAr1(static_cast<float*>(z_new_ar1(sizeof(float), static_cast<size_t>(cap)))); },
              [kept](const ZAr1& old, ZAr1& grown) {
                if (kept > 0) std::memcpy(grown.get(), old.get(), sizeof(float) * kept);
              }) < 0)) {
    z_log(kLogError, "Error in ZAudBuff_S: cannot grow to %lld samples", static_cast<long long>(2 * need));
    return 1;
  }
  std::memcpy(pData.get() + nLen, data, sizeof(float) * n);
  nLen += n;
  return 0;
}

int ZAudBuff_S::GetBuff(float* dst, int a, int b) {
  if (b < 0 || a <= b) return 0;
  const int count = a - b;
  int lead = 0;  // zeros for the part before the first stored float
  if (a > nLen) {
    z_log(kLogInfo, "xfffffffffffxfffffffffffxfffffffffffxfffffffffffxfffffffffffxfffffffffff");
    lead = a - nLen < count ? a - nLen : count;
    std::memset(dst, 0, sizeof(float) * lead);
  }
  const int copy = count - lead;
  if (copy > 0) std::memcpy(dst + lead, pData.get() + (nLen - (a - lead)), sizeof(float) * copy);
  return 0;
}

int ZAudBuff_S::Reset() {
  nLen = 0;
  bFlag = 0;
  return 0;
}

// ---------------------------------------------------------------- ZAudBuff

ZAudBuff::ZAudBuff(int channels, int L) : nChannel(channels), nLen(L), nPos(0), pMat(new ZMat(channels, L)) {}

ZAudBuff::~ZAudBuff() { delete pMat; }

int ZAudBuff::PutAudio(const float** channels, int n) {
  const int L = nLen;
  if (L <= 0 || n <= 0) return 0;
  if (n >= L) {
    nPos = 0;
    for (int c = 0; c < nChannel; ++c) std::memcpy(pMat->row[c], channels[c] + (n - L), sizeof(float) * L);
    return 0;
  }
  int end = 0;
  for (int c = 0; c < nChannel; ++c) end = CopyToRing(pMat->row[c], L, nPos, channels[c], n);
  nPos = end;
  return 0;
}

int ZAudBuff::GetLastAudio(float** dst, int n, int skip) {
  const int L = nLen;
  if (skip < 0 || n <= skip) return 0;
  // Audio further back than the ring reaches is silence.
  int lost = 0;
  if (n > L) {
    lost = (n - L < n - skip) ? n - L : n - skip;
    for (int c = 0; c < nChannel; ++c) std::memset(dst[c], 0, sizeof(float) * lost);
    n -= lost;
    if (n <= skip) return 0;
  }
  const int p = nPos;
  for (int c = 0; c < nChannel; ++c) {
    const float* ring = pMat->row[c];
    float* d = dst[c] + lost;
    if (n < p) {
      std::memcpy(d, ring + (p - n), sizeof(float) * (n - skip));
    } else if (skip > p) {
      std::memcpy(d, ring + (p + L - n), sizeof(float) * (n - skip));
    } else {
      std::memcpy(d, ring + (L - (n - p)), sizeof(float) * (n - p));
      std::memcpy(d + (n - p), ring, sizeof(float) * (p - skip));
    }
  }
  return 0;
}

int ZAudBuff::Reset() {
  nPos = 0;
  return pMat->Clean();
}

}  // namespace __kestrel4__
