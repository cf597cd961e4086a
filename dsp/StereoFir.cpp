#include "dsp/StereoFir.h"

#include <emmintrin.h>
#include <xmmintrin.h>

namespace tw {

namespace {

// Kernel taps 4g..4g+3 of one step, gathered from four rows of the table.
inline __m128 kernelGroup(const float* kernel, int32_t g) {
  const float* tap = kernel + kNumKernelSteps * 4 * g;
  return _mm_setr_ps(tap[0], tap[kNumKernelSteps], tap[2 * kNumKernelSteps],
                     tap[3 * kNumKernelSteps]);
}

// ((lane 0 + lane 1) + lane 2) + lane 3 in double.
inline double horizontalSum(__m128 lanes) {
  alignas(16) float v[4];
  _mm_store_ps(v, lanes);
  return ((static_cast<double>(v[0]) + v[1]) + v[2]) + v[3];
}

}  // namespace

StereoSums stereoFirSums(const float* kernel, const float* windowL, const float* windowR) {
  static_assert(kFirLength % 4 == 0, "the taps form whole groups of four");
  constexpr int32_t kGroups = kFirLength / 4;
  // Lane j of group g pairs tap 4g + j with window element 4g + j. The
  // accumulators start from group 0's products: starting from zero would
  // turn a sum of negative zeros into a positive zero.
  __m128 k = kernelGroup(kernel, 0);
  __m128 accL = _mm_mul_ps(k, _mm_loadu_ps(windowL));
  __m128 accR = _mm_mul_ps(k, _mm_loadu_ps(windowR));
  for (int32_t g = 1; g < kGroups; ++g) {
    k = kernelGroup(kernel, g);
    accL = _mm_add_ps(accL, _mm_mul_ps(k, _mm_loadu_ps(windowL + 4 * g)));
    accR = _mm_add_ps(accR, _mm_mul_ps(k, _mm_loadu_ps(windowR + 4 * g)));
  }
  return {horizontalSum(accL), horizontalSum(accR)};
}

}  // namespace tw
