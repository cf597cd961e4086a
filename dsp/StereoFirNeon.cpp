// The NEON path of the dot products on 64-bit ARM: the frame order
// (dsp/FrameOrder.h) with the NEON lane type, the SSE2 one written with NEON. One
// frame per slot, the four lanes of each channel in one register; a kernel
// load serves both channels. The horizontal sums run two frames at a time.
// Eight frames side by side (its 32 vector registers hold their sixteen
// running sums), then four.
//
// Every operation is a separate multiply or add (vmulq, vaddq; never vmlaq
// or vfmaq), rounded on its own as on x86. GCC writes these intrinsics as
// plain vector arithmetic, so only -ffp-contract=off keeps the compiler
// from fusing them; the build checks the objects for fused instructions.
#include "platform/Architecture.h"

#if !TW_ARCH_AARCH64
#error "the NEON path is for 64-bit ARM processors"
#endif

#include <arm_neon.h>

#include <cstdint>

#include "dsp/FrameOrder.h"

namespace tw {
namespace {

struct NeonPath {
  using Rows = const float*;
  using Kernel = float32x4_t;
  struct Windows {
    const float* left;
    const float* right;
  };
  struct Sums {
    float32x4_t left;
    float32x4_t right;
  };
  static Windows windowsOf(const FirBatch& batch, int32_t pos) {
    return {batch.windowL + pos, batch.windowR + pos};
  }
  static Kernel kernel(Rows row, int32_t g) { return vld1q_f32(row + 4 * g); }
  static Sums start(Kernel k, const Windows& w, int32_t pos) {
    return {vmulq_f32(k, vld1q_f32(w.left + pos)), vmulq_f32(k, vld1q_f32(w.right + pos))};
  }
  static void add(Sums& s, Kernel k, const Windows& w, int32_t pos) {
    s.left = vaddq_f32(s.left, vmulq_f32(k, vld1q_f32(w.left + pos)));
    s.right = vaddq_f32(s.right, vmulq_f32(k, vld1q_f32(w.right + pos)));
  }
  template <int32_t n>
  static bool sameSteps(const int32_t* steps) {
    return sameStepsPlain<n>(steps);
  }

  // Two frames: left and right of the first frame in `first`, of the
  // second in `second`.
  static constexpr int32_t kFinishFrames = 2;
  struct Wide {
    float64x2_t first;
    float64x2_t second;
  };
  // Lane j of a and b, as (a_j, b_j) in double, exactly.
  static void pairLanes(float32x4_t a, float32x4_t b, float64x2_t* lane) {
    const float32x4_t low = vzip1q_f32(a, b);   // a0 b0 a1 b1
    const float32x4_t high = vzip2q_f32(a, b);  // a2 b2 a3 b3
    lane[0] = vcvt_f64_f32(vget_low_f32(low));
    lane[1] = vcvt_high_f64_f32(low);
    lane[2] = vcvt_f64_f32(vget_low_f32(high));
    lane[3] = vcvt_high_f64_f32(high);
  }
  static void lanesInDouble(const Sums* s, Wide* lane) {
    float64x2_t first[4], second[4];
    pairLanes(s[0].left, s[0].right, first);
    pairLanes(s[1].left, s[1].right, second);
    for (int32_t j = 0; j < 4; ++j) lane[j] = {first[j], second[j]};
  }
  static Wide plus(Wide x, Wide y) {
    return {vaddq_f64(x.first, y.first), vaddq_f64(x.second, y.second)};
  }
  static Wide times(Wide x, Wide y) {
    return {vmulq_f64(x.first, y.first), vmulq_f64(x.second, y.second)};
  }
  static Wide gains(const float* gain) {  // exact
    return {vdupq_n_f64(static_cast<double>(gain[0])), vdupq_n_f64(static_cast<double>(gain[1]))};
  }
  static Wide outputs(const float* outL, const float* outR) {
    const float32x2_t first = {outL[0], outR[0]};
    const float32x2_t second = {outL[1], outR[1]};
    return {vcvt_f64_f32(first), vcvt_f64_f32(second)};
  }
  static void store(Wide y, float* outL, float* outR) {
    const float32x2_t first = vcvt_f32_f64(y.first);
    const float32x2_t second = vcvt_f32_f64(y.second);
    outL[0] = vget_lane_f32(first, 0);
    outR[0] = vget_lane_f32(first, 1);
    outL[1] = vget_lane_f32(second, 0);
    outR[1] = vget_lane_f32(second, 1);
  }
};

}  // namespace

void stereoFirFramesNeon(const FirBatch& batch, float* outL, float* outR, bool accumulate) {
  pathFrames<NeonPath, 8, 4>(batch, outL, outR, accumulate);
}

}  // namespace tw
