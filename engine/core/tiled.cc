/*
 * Picks one kernel path per process and builds the tiled matrix on it. The shared g_path is set on
 * first use by z_tile_path and can be overwritten by z_tile_force_path; the two products here read
 * it again on each call through z_tile_kernels. ZMat_Neon converts to and from plain ZMat rows,
 * either directly (CopyFrom, CopyTo) or through a temporary ZMat (Read, Write, Print, RowCopy_4).
 * It works on its tiles in place and passes them to the chosen path's kernels. Construction
 * records which stored cells are padding, so that sigmoid and tanh can set them back to zero.
 */
#include "engine/core/tiled.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "engine/core/array.h"
#include "engine/core/tile_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

// 32-bit ARM built without NEON as its baseline asks the kernel. getauxval
// exists in glibc and in Android from API level 18; older platforms read the
// same vector from /proc/self/auxv.
#if defined(__arm__) && !defined(__ARM_NEON)
#if defined(__GLIBC__) || (defined(__ANDROID_API__) && __ANDROID_API__ >= 18)
#define KESTREL_HAVE_GETAUXVAL 1
#include <sys/auxv.h>
#else
#include <cstdio>
#endif
#endif

namespace __kestrel4__ {

// ---------------------------------------------------------------- paths

namespace {

// Gives nullptr for any path that this architecture's build does not compile, which is how
// z_tile_path_available rules those paths out.
const ZTileKernels* TableOf(ZTilePath path) {
  switch (path) {
    case kTilePathRef:
      return &kTileKernelsRef;
#if defined(__x86_64__) || defined(__i386__)
    case kTilePathSse2:
      return &kTileKernelsSse2;
    case kTilePathAvx2:
      return &kTileKernelsAvx2;
    case kTilePathAvx512:
      return &kTileKernelsAvx512;
#endif
#if defined(__arm__) || defined(__aarch64__)
    case kTilePathNeon:
      return &kTileKernelsNeon;
#endif
    default:
      return nullptr;
  }
}

#if defined(__arm__) && !defined(__ARM_NEON)
// Reads the kernel's hardware capability word, through getauxval where the platform has it, or
// else by scanning /proc/self/auxv.
bool ArmHasNeon() {
  const unsigned long kHwcapNeon = 1UL << 12;
#if defined(KESTREL_HAVE_GETAUXVAL)
  return (getauxval(AT_HWCAP) & kHwcapNeon) != 0;
#else
  // Pairs of 32-bit words (type, value), ended by type 0; AT_HWCAP is 16.
  std::FILE* f = std::fopen("/proc/self/auxv", "rb");
  // If the auxiliary vector can't be read, the answer is no NEON, so the reference path is used.
  if (f == nullptr) return false;
  unsigned long entry[2];
  bool neon = false;
  // The loop stops at type 0 or at a short read; if AT_HWCAP appears more than once, the last
  // entry decides.
  while (std::fread(entry, sizeof(entry), 1, f) == 1 && entry[0] != 0)
    if (entry[0] == 16) neon = (entry[1] & kHwcapNeon) != 0;
  std::fclose(f);
  return neon;
#endif
}
#endif

bool ProcessorRuns(ZTilePath path) {
  switch (path) {
    case kTilePathRef:
      return true;
#if defined(__x86_64__) || defined(__i386__)
    case kTilePathSse2:
      return __builtin_cpu_supports("sse2");
    case kTilePathAvx2:
      // The check includes the operating system's support for the wide
      // registers.
      return __builtin_cpu_supports("avx2");
    case kTilePathAvx512:
      return __builtin_cpu_supports("avx512f");
#endif
#if defined(__aarch64__)
    case kTilePathNeon:
      return true;
#elif defined(__arm__) && defined(__ARM_NEON)
    case kTilePathNeon:
      // NEON is the build's baseline: the compiler may use it in any file.
      return true;
#elif defined(__arm__)
    case kTilePathNeon:
      return ArmHasNeon();
#endif
    default:
      return false;
  }
}

// Tries paths from most to least preferred and takes the first that is compiled and runnable,
// falling back to the reference path. The x86 and ARM entries are never both compiled, so their
// order against each other only matters within one architecture.
ZTilePath BestPath() {
  static const ZTilePath kOrder[] = {kTilePathAvx512, kTilePathAvx2, kTilePathNeon, kTilePathSse2};
  for (ZTilePath p : kOrder)
    if (z_tile_path_available(p)) return p;
  return kTilePathRef;
}

// -1 until the first use picks a path.
std::atomic<int> g_path{-1};

}  // namespace

// A path counts as available only if both conditions hold: the build contains its table and the
// processor can run it.
bool z_tile_path_available(ZTilePath path) { return TableOf(path) != nullptr && ProcessorRuns(path); }

const char* z_tile_path_name(ZTilePath path) {
  static const char* kNames[] = {"ref", "sse2", "avx2", "neon", "avx512"};
  // kNames follows the enum's numbering; any value out of range gives "unknown".
  return path >= 0 && path < kTilePathCount ? kNames[path] : "unknown";
}

ZTilePath z_tile_path() {
  // g_path stays -1 until a path is stored.
  int p = g_path.load(std::memory_order_acquire);
  if (p < 0) {
    int expected = -1;
    // The compare-exchange stores only while g_path is still -1. If two threads race, or a forced
    // path is stored first, that earlier value stays, and the reload returns whichever value won.
    g_path.compare_exchange_strong(expected, BestPath(), std::memory_order_acq_rel);
    p = g_path.load(std::memory_order_acquire);
  }
  return static_cast<ZTilePath>(p);
}

bool z_tile_force_path(ZTilePath path) {
  if (!z_tile_path_available(path)) return false;
  // Overwrites the path even after one has been picked, so the next product call uses the new
  // path.
  g_path.store(path, std::memory_order_release);
  return true;
}

const ZTileKernels* z_tile_kernels() { return TableOf(z_tile_path()); }

// ---------------------------------------------------------------- ZMat_Neon

namespace {

// Number of 4-wide blocks, rounded up: 5 gives 2, 4 gives 1, 0 gives 0.
inline int CeilDiv4(int n) { return (n + 3) / 4; }

// Swaps each cell with its mirror across the diagonal, in place. This turns four rows copied side
// by side into the tile's column order, and the reverse.
inline void Transpose16(float* t) {
  for (int r = 0; r < 4; ++r)
    for (int c = r + 1; c < 4; ++c) {
      float v = t[4 * r + c];
      t[4 * r + c] = t[4 * c + r];
      t[4 * c + r] = v;
    }
}

// Four rows' floats j..j+3 into one tile (float 4c + r = row r, column c)
// and back: plain moves, so any form of the transpose gives the same bits.
#if defined(__SSE2__)
inline void TransposeIn(const float* const* src, int j, float* t) {
  __m128 r0 = _mm_loadu_ps(src[0] + j), r1 = _mm_loadu_ps(src[1] + j);
  __m128 r2 = _mm_loadu_ps(src[2] + j), r3 = _mm_loadu_ps(src[3] + j);
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  _mm_store_ps(t, r0);
  _mm_store_ps(t + 4, r1);
  _mm_store_ps(t + 8, r2);
  _mm_store_ps(t + 12, r3);
}
inline void TransposeOut(const float* t, float* const* dst, int j) {
  __m128 c0 = _mm_load_ps(t), c1 = _mm_load_ps(t + 4), c2 = _mm_load_ps(t + 8), c3 = _mm_load_ps(t + 12);
  _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
  _mm_storeu_ps(dst[0] + j, c0);
  _mm_storeu_ps(dst[1] + j, c1);
  _mm_storeu_ps(dst[2] + j, c2);
  _mm_storeu_ps(dst[3] + j, c3);
}
#elif defined(__ARM_NEON)
// vst4q_f32 interleaves the four rows on store, so float 4c + r comes from row r, column c.
inline void TransposeIn(const float* const* src, int j, float* t) {
  float32x4x4_t v;
  v.val[0] = vld1q_f32(src[0] + j);
  v.val[1] = vld1q_f32(src[1] + j);
  v.val[2] = vld1q_f32(src[2] + j);
  v.val[3] = vld1q_f32(src[3] + j);
  vst4q_f32(t, v);
}
inline void TransposeOut(const float* t, float* const* dst, int j) {
  const float32x4x4_t v = vld4q_f32(t);
  vst1q_f32(dst[0] + j, v.val[0]);
  vst1q_f32(dst[1] + j, v.val[1]);
  vst1q_f32(dst[2] + j, v.val[2]);
  vst1q_f32(dst[3] + j, v.val[3]);
}
#else
inline void TransposeIn(const float* const* src, int j, float* t) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) t[4 * c + r] = src[r][j + c];
}
inline void TransposeOut(const float* t, float* const* dst, int j) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) dst[r][j + c] = t[4 * c + r];
}
#endif

// Tile index is I * blockCols + J, counted from the one shared area blocks[0].
inline float* Tile(float** blocks, int index) { return blocks[0] + static_cast<size_t>(index) * 16; }

}  // namespace

// In the transposed form, the tile grid follows the transpose, so rows and cols swap roles in
// blockRows and blockCols. allocRows keeps r after ResetRow narrows rows.
ZMat_Neon::ZMat_Neon(int r, int c, bool t)
    : transposed(t),
      rows(r),
      cols(c),
      blockRows(t ? CeilDiv4(c) : CeilDiv4(r)),
      blockCols(t ? CeilDiv4(r) : CeilDiv4(c)),
      blocks(nullptr),
      padCount(0),
      padList(nullptr),
      scratch(nullptr),
      allocRows(r) {
  // One row over all tiles: the kernels walk the tiles by address, so a
  // pointer per tile would only cost memory.
  if (r > 0 && c > 0)
    blocks = reinterpret_cast<float**>(
        z_new_sse_ar2(sizeof(float), 1, static_cast<size_t>(blockRows) * blockCols * 16, 64));
  // scratch is one 16-float tile that CopyTo uses for partial tile rows.
  scratch = static_cast<float*>(z_new_sse_ar1(sizeof(float), 16, 16));
  // With no storage, for example when r or c is 0, both block counts become 0, so every loop and
  // product skips this matrix.
  if (blocks == nullptr) blockRows = blockCols = 0;
  BuildPadList();
}

ZMat_Neon::~ZMat_Neon() {
  z_free_ar2(reinterpret_cast<void**>(blocks));
  std::free(padList);
  std::free(scratch);
}

// For example, rows 5 and cols 4 give 2 x 1 tiles, 32 cells: CopyFrom fills the 20 real ones with
// 1, and the 12 that stay below 0.5 become padList. Clean then zeroes everything.
void ZMat_Neon::BuildPadList() {
  if ((rows % 4 == 0 && cols % 4 == 0) || blocks == nullptr) return;
  // Mark every real cell through the ordinary fill and collect what stays 0.
  ZMat ones(rows, cols);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) ones.row[i][j] = 1.0f;
  CopyFrom(&ones);
  const int cells = blockRows * blockCols * 16;
  const float* f = blocks[0];
  int n = 0;
  for (int i = 0; i < cells; ++i)
    if (f[i] < 0.5f) ++n;
  // If this allocation fails, padCount stays 0 and the activations leave the padding cells as the
  // tables set them.
  padList = static_cast<int*>(z_new_ar1(sizeof(int), n));
  if (padList != nullptr) {
    padCount = n;
    int k = 0;
    for (int i = 0; i < cells; ++i)
      if (f[i] < 0.5f) padList[k++] = i;
  }
  Clean();
}

int ZMat_Neon::CopyFrom(const ZMat* m) {
  if (blocks == nullptr) return 0;
  if (!transposed) {
    for (int I = 0; I < blockRows; ++I) {
      const int real = rows - 4 * I < 4 ? rows - 4 * I : 4;
      float* t = Tile(blocks, I * blockCols);
      // A full tile row of four real rows goes straight into tile order.
      if (real == 4) {
        // A whole tile row: the rows' pieces go straight into tile order.
        const float* src[4] = {m->row[4 * I], m->row[4 * I + 1], m->row[4 * I + 2], m->row[4 * I + 3]};
        for (int J = 0; J < blockCols; ++J, t += 16) TransposeIn(src, 4 * J, t);
        continue;
      }
      for (int J = 0; J < blockCols; ++J, t += 16) {
        // In a partial tile row, only the real rows are copied into row order, and Transpose16
        // then puts them in column order.
        for (int r = 0; r < real; ++r) std::memcpy(t + 4 * r, m->row[4 * I + r] + 4 * J, 16);
        Transpose16(t);
      }
    }
  } else {
    for (int I = 0; I < blockRows; ++I)
      for (int J = 0; J < blockCols; ++J) {
        float* t = Tile(blocks, I * blockCols + J);
        // In the transposed form, row r of plain block (J, I) is already column r of the
        // transposed tile, so a direct copy gives tile order with no transpose.
        for (int r = 0; r < 4 && 4 * J + r < rows; ++r) std::memcpy(t + 4 * r, m->row[4 * J + r] + 4 * I, 16);
      }
  }
  return 0;
}

int ZMat_Neon::CopyTo(ZMat* m) {
  if (blocks == nullptr) return 0;
  if (!transposed) {
    for (int I = 0; I < blockRows; ++I) {
      const int real = rows - 4 * I < 4 ? rows - 4 * I : 4;
      const float* t = Tile(blocks, I * blockCols);
      if (real == 4) {
        float* dst[4] = {m->row[4 * I], m->row[4 * I + 1], m->row[4 * I + 2], m->row[4 * I + 3]};
        for (int J = 0; J < blockCols; ++J, t += 16) TransposeOut(t, dst, 4 * J);
        continue;
      }
      for (int J = 0; J < blockCols; ++J, t += 16) {
        // The transpose runs on scratch, so the stored tile stays in column order.
        std::memcpy(scratch, t, 64);
        Transpose16(scratch);
        for (int r = 0; r < real; ++r) std::memcpy(m->row[4 * I + r] + 4 * J, scratch + 4 * r, 16);
      }
    }
  } else {
    for (int I = 0; I < blockRows; ++I)
      for (int J = 0; J < blockCols; ++J) {
        const float* t = Tile(blocks, I * blockCols + J);
        for (int r = 0; r < 4 && 4 * J + r < rows; ++r) std::memcpy(m->row[4 * J + r] + 4 * I, t + 4 * r, 16);
      }
  }
  return 0;
}

int ZMat_Neon::Clean() {
  if (blocks != nullptr) std::memset(blocks[0], 0, sizeof(float) * 16 * blockRows * blockCols);
  return 0;
}

int ZMat_Neon::Copy(const ZMat_Neon* m) {
  // Copies this matrix's tile count, so m must hold at least that many tiles.
  if (blocks != nullptr) std::memcpy(blocks[0], m->blocks[0], sizeof(float) * 16 * blockRows * blockCols);
  return 0;
}

int ZMat_Neon::RowCopy_4(const ZVec* v) {
  ZMat tmp(rows, cols);
  tmp.RowCopy(v);
  return CopyFrom(&tmp);
}

int ZMat_Neon::RowCopy_N(const ZMat_Neon* m) {
  if (blocks == nullptr) return 0;
  const size_t bytes = sizeof(float) * 16 * blockCols;
  // Each tile row gets a copy of m's first blockCols tiles.
  for (int I = 0; I < blockRows; ++I) std::memcpy(Tile(blocks, I * blockCols), m->blocks[0], bytes);
  return 0;
}

int ZMat_Neon::ResetRow(int n) {
  // Only the counts change. Storage, allocRows and padList stay as built, so the kernels and
  // activations simply cover fewer tile rows.
  rows = n;
  blockRows = CeilDiv4(n);
  return 0;
}

int ZMat_Neon::RowSigMoid() {
  if (blocks == nullptr) return 0;
  float* f = blocks[0];
  const int cells = 16 * blockRows * blockCols;
  // Each cell goes through z_tab_index into the table. Padding cells come out of the lookup with
  // whatever the table gives for 0, so the next line sets them back to zero.
  for (int i = 0; i < cells; ++i) f[i] = ZMat::m_plogtab2[z_tab_index(f[i])];
  for (int i = 0; i < padCount; ++i) f[padList[i]] = 0.0f;
  return 0;
}

int ZMat_Neon::RowTanh() {
  if (blocks == nullptr) return 0;
  float* f = blocks[0];
  const int cells = 16 * blockRows * blockCols;
  for (int i = 0; i < cells; ++i) f[i] = ZMat::m_plogtab3[z_tab_index(f[i])];
  for (int i = 0; i < padCount; ++i) f[padList[i]] = 0.0f;
  return 0;
}

int ZMat_Neon::RowRelu() {
  if (blocks == nullptr) return 0;
  float* f = blocks[0];
  const int cells = 16 * blockRows * blockCols;
  for (int i = 0; i < cells; ++i)
    if (f[i] < 0.0f) f[i] = 0.0f;
  return 0;
}

int ZMat_Neon::Add_aAB_NEON(const ZMat_Neon* A, const ZMat_Neon* B) {
  // An empty operand has no tile area to hand to the kernel, so the product is skipped.
  if (A->blockRows <= 0 || A->blockCols <= 0 || B->blockCols <= 0) return 0;
  // The kernel writes A.blockRows tile rows of B.blockCols tiles into this matrix, using this
  // matrix's blockCols as its tile-row stride.
  z_tile_kernels()->addAB(A->blocks[0], A->blockRows, A->blockCols, B->blocks[0], B->blockCols, blocks[0], blockCols);
  return 0;
}

int ZMat_Neon::Read(ZInput* in) {
  ZMat tmp(rows, cols);
  tmp.Read(in);
  return CopyFrom(&tmp);
}

int ZMat_Neon::Write(ZOutput* out) {
  ZMat tmp(rows, cols);
  CopyTo(&tmp);
  return tmp.Write(out);
}

int ZMat_Neon::Print(const char* name) {
  ZMat tmp(rows, cols);
  CopyTo(&tmp);
  return tmp.Print(name);
}

// ---------------------------------------------------------------- ZVec

int ZVec::Add_aAX_NENO(const ZMat_Neon* A, const ZVec* x) {
  if (A->blockRows <= 0 || A->blockCols <= 0) return 0;
  // The kernel reads 4 * A.blockCols floats of x->data and updates 4 * A.blockRows floats of data.
  z_tile_kernels()->addAX(A->blocks[0], A->blockRows, A->blockCols, x->data, data);
  return 0;
}

}  // namespace __kestrel4__
