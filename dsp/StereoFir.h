// The stereo FIR engine: doubled circular histories and the 100-tap dot
// product of both channels with one kernel of the tap-major table.
#pragma once

#include <cstdint>

#include "kernels/KernelBank.h"

namespace tw {

// [audio] The slot before pos in a circular window of firLength slots: the
// write position moves down, so the newest samples run upward from it.
inline int32_t previousSlot(int32_t pos, int32_t firLength) {
  return pos > 0 ? pos - 1 : firLength - 1;
}

// [audio] Stores a sample into slot pos and into its mirror pos + firLength,
// so the window of the last firLength samples is always contiguous.
inline void writeDoubled(float* history, int32_t pos, int32_t firLength, float sample) {
  history[pos] = sample;
  history[pos + firLength] = sample;
}

struct StereoSums {
  double left;
  double right;
};

// [audio] The FIR sums of both channels over kFirLength taps, before the
// gain. kernel points at step s of the tap-major table (tap k at
// kernel[kNumKernelSteps * k]); windowL/windowR at the newest sample of each
// history (element k holds the sample of k frames ago).
//
// The summation order is part of the result. Four single-precision lane
// sums, each starting from the product of its first tap:
//   lane j = t(j) + t(j + 4) + t(j + 8) + ... + t(j + 96),  j = 0..3,
// with every product t(k) = kernel tap k x window[k] and every addition
// rounded to float; then, in double, ((lane 0 + lane 1) + lane 2) + lane 3.
// Any faster variant must keep exactly this order.
StereoSums stereoFirSums(const float* kernel, const float* windowL, const float* windowR);

}  // namespace tw
