// NEON path of the converter's sums, the device's own: four lanes a quad
// register, vmulq then vaddq (never the fused forms), so each lane rounds as
// the reference does. 32-bit ARM NEON flushes subnormal numbers to zero, as
// in the tiled kernels: there only normal-range values give the reference's
// bits.
#include <arm_neon.h>

#include "engine/rs/rs_kernels.h"
#include "engine/rs/rs_kernels_lanes.h"

namespace __kestrel4__ {

namespace {

struct Neon {
  typedef float32x4_t Reg;
  static constexpr int kWidth = 4;
  static Reg Zero() { return vdupq_n_f32(0.0f); }
  static Reg Set1(float v) { return vdupq_n_f32(v); }
  static Reg Load(const float* p) { return vld1q_f32(p); }
  static Reg Mul(Reg a, Reg b) { return vmulq_f32(a, b); }
  static Reg Add(Reg a, Reg b) { return vaddq_f32(a, b); }
  static void Store(float* p, Reg v) { vst1q_f32(p, v); }
};

}  // namespace

const ZRsKernels kRsKernelsNeon = {"neon", rs_lanes::PhaseSum<Neon>, rs_lanes::AllFinite<Neon>};

}  // namespace __kestrel4__
