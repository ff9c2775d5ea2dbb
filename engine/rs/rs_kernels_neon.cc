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


// The same four lanes for the split and merge transposes.
struct NeonQuad {
  typedef float32x4_t Reg;
  typedef uint32x4_t Mask;
  static Reg Load(const float* p) { return vld1q_f32(p); }
  static void Store(float* p, Reg v) { vst1q_f32(p, v); }
  static void Transpose(Reg& a, Reg& b, Reg& c, Reg& d) {
    const float32x4x2_t ab = vtrnq_f32(a, b);
    const float32x4x2_t cd = vtrnq_f32(c, d);
    a = vcombine_f32(vget_low_f32(ab.val[0]), vget_low_f32(cd.val[0]));
    b = vcombine_f32(vget_low_f32(ab.val[1]), vget_low_f32(cd.val[1]));
    c = vcombine_f32(vget_high_f32(ab.val[0]), vget_high_f32(cd.val[0]));
    d = vcombine_f32(vget_high_f32(ab.val[1]), vget_high_f32(cd.val[1]));
  }
  static Mask NoMask() { return vdupq_n_u32(0); }
  static Mask AddSpecial(Mask m, Reg v) {
    const uint32x4_t e = vdupq_n_u32(0x7F800000u);
    return vorrq_u32(m, vceqq_u32(vandq_u32(vreinterpretq_u32_f32(v), e), e));
  }
  static bool Any(Mask m) {
    const uint32x2_t h = vorr_u32(vget_low_u32(m), vget_high_u32(m));
    return (vget_lane_u32(h, 0) | vget_lane_u32(h, 1)) != 0;
  }
};

}  // namespace

const ZRsKernels kRsKernelsNeon = {"neon", rs_lanes::PhaseSum<Neon>, rs_lanes::Split<NeonQuad>,
                                    rs_lanes::Merge<NeonQuad>};

}  // namespace __kestrel4__
