// Exported w6_vbv_* functions (decorated C++ names, declared in
// include/kestrel_vbv.h) and the store pointer pVbvSto. Handles are the
// instance pointer sign-extended to 64 bits; the null handle is answered at
// once without touching memory.
#include "include/kestrel_vbv.h"

#include <algorithm>
#include <cstdint>

#include "engine/core/log.h"
#include "engine/vbv/vbv_mem.h"

using namespace __kestrel4__;

KESTREL_API void* pVbvSto = nullptr;

namespace {

ZVbvMem* Mem(int64_t h) { return reinterpret_cast<ZVbvMem*>(static_cast<intptr_t>(h)); }
int64_t Handle(ZVbvMem* m) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(m)); }
ZVbvSto* Store() { return static_cast<ZVbvSto*>(pVbvSto); }

// Destroys the store once no instance lives on it.
void DropStoreIfUnused() {
  ZVbvSto* sto = Store();
  if (sto != nullptr && sto->nInstances <= 0) {
    pVbvSto = nullptr;
    delete sto;
  }
}

}  // namespace

KESTREL_API int64_t w6_vbv_create(int channels, float* positions, float* delays, const char* modelPath,
                                  const char* phoPath) {
  if (Store() == nullptr) {
    if (channels < 1 || positions == nullptr) {
      z_log(kLogError, "w6_vbv_create: %d channels%s", channels, positions == nullptr ? ", no positions" : "");
      return 0;
    }
    pVbvSto = new ZVbvSto(channels, positions, delays, modelPath, phoPath);
  } else if (Store()->nInstances > 0) {
    z_log(kLogInfo, "w6_vbv_create: another instance runs on the store: its arguments are kept");
  }
  ZVbvSto* sto = Store();
  ZVbvMem* mem = new ZVbvMem(sto);
  ++sto->nInstances;
  if (!mem->Valid()) {
    z_log(kLogError, "w6_vbv_create: the pipeline could not be built");
    delete mem;
    --sto->nInstances;
    DropStoreIfUnused();
    return 0;
  }
  return Handle(mem);
}

KESTREL_API int w6_vbv_free(int64_t handle) {
  if (handle != 0) {
    ZVbvMem* mem = Mem(handle);
    ZVbvSto* sto = mem->pSto;
    delete mem;
    if (sto != nullptr) --sto->nInstances;
  }
  DropStoreIfUnused();
  return 0;
}

KESTREL_API int w6_vbv_setwords(int64_t handle, const WordInfo* words, int count) {
  if (handle == 0) return 1;
  return Mem(handle)->pVt->SetWords(words, count);
}

KESTREL_API int w6_vbv_getwords(int64_t handle, const WordInfo** words, int* count) {
  if (handle == 0) {
    if (words != nullptr) *words = nullptr;
    if (count != nullptr) *count = 0;
    return 0;
  }
  return Mem(handle)->pVt->GetWords(words, count);
}

KESTREL_API int w6_vbv_process(int64_t handle, const float** channels, int samples, int flags, bool free) {
  if (handle == 0 || channels == nullptr) return 0;
  return Mem(handle)->Process(channels, samples, flags, free);
}

KESTREL_API int w6_vbv_getdetwordinfo(int64_t handle, const WordInfo** word, const WordDetInfo** info) {
  if (handle == 0) {
    if (word != nullptr) *word = nullptr;
    if (info != nullptr) *info = nullptr;
    return 1;
  }
  return Mem(handle)->pVt->GetDetWordInfo(word, info);
}

KESTREL_API int w6_vbv_reset(int64_t handle) {
  if (handle == 0) return 0;
  return Mem(handle)->Reset();
}

KESTREL_API int w6_vbv_getlastaudio(int64_t handle, int samples, int skip, float** dst) {
  if (handle == 0 || dst == nullptr) return 0;
  ZVbvMem* mem = Mem(handle);
  ZAudBuff* ring = mem->pAudBuff;
  const int L = ring->nLen;
  // The span runs from `samples` back to `skip` back; a reversed span is
  // empty, and the part older than the ring holds is delivered as zeros, so
  // that dst[c][i] stays the sample samples - i back.
  const int n = samples > 0 ? samples : 0;
  const int k = skip < 0 ? 0 : (skip > n ? n : skip);
  if (n != samples || k != skip || n > L) {
    z_log(kLogInfo, "w6_vbv_getlastaudio: span %d .. %d back clamped to %d .. %d (the ring holds %d)", samples, skip,
          n > L ? (k > L ? k : L) : n, k, L);
  }
  int lost = 0;
  if (n > L) {
    lost = n - (k > L ? k : L);
    for (int c = 0; c < ring->nChannel; ++c) std::fill(dst[c], dst[c] + lost, 0.0f);
  }
  const int from = n - lost;
  if (from > k) {
    // Rows shifted past the zeros (the instance's table of channel
    // pointers is free outside Process).
    float** rows = const_cast<float**>(mem->ppFrame);
    for (int c = 0; c < ring->nChannel; ++c) rows[c] = dst[c] + lost;
    ring->GetLastAudio(rows, from, k);
  }
  return 0;
}

KESTREL_API int w6_vbv_getsl(int64_t handle, int from, int to, float* out) {
  if (handle == 0 || out == nullptr) return 0;
  return Mem(handle)->pSl->GetSl(from, to, out);
}

KESTREL_API float w6_vbv_geten_lastfrm(int64_t handle) {
  if (handle == 0) return 0.0f;
  return Mem(handle)->pVad->getenergy_Lastframe();
}

KESTREL_API float w6_vbv_geten_shield(int64_t handle) {
  if (handle == 0) return 0.0f;
  return Mem(handle)->pVad->getenergy_Threshold();
}
