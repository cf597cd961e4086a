// The one definition of the dot products' summation order, shared by every
// instruction-set path. Each path supplies its vector type and three
// operations; the loop below fixes which products are added in which order.
//
// Everything here has internal linkage on purpose: the AVX2 path is a
// translation unit compiled for AVX2, and a shared inline function with
// external linkage could end up as that unit's AVX2 copy in the SSE path.
#pragma once

#include <cstdint>

#include "dsp/StereoFir.h"

namespace tw {
namespace {

// ((lane 0 + lane 1) + lane 2) + lane 3 in double.
inline double laneSum(const float* lanes) {
  return ((static_cast<double>(lanes[0]) + lanes[1]) + lanes[2]) + lanes[3];
}

// Path supplies:
//   Acc                                 the accumulators of one frame
//   Acc product(src, kernelGroup, pos)  the products of one four-tap group
//                                       with the window at pos
//   Acc add(Acc, Acc)                   lane-wise float addition
//   StereoSums sums(const Acc&)         laneSum of each channel
// kSide frames are summed side by side, so their chains overlap.
template <class Path, int32_t kSide>
inline void sumSideBySide(const typename Path::Source& src, const float* const* kernel,
                          int32_t newestPos, StereoSums* out) {
  typename Path::Acc acc[kSide];
  // Starting from group 0's products, not from zero: a zero start would
  // turn a sum of negative zeros into a positive zero.
  for (int32_t j = 0; j < kSide; ++j) acc[j] = Path::product(src, kernel[j], newestPos - j);
  for (int32_t g = 1; g < kFirGroups; ++g) {
    for (int32_t j = 0; j < kSide; ++j) {
      acc[j] = Path::add(acc[j], Path::product(src, kernel[j] + 4 * g, newestPos - j + 4 * g));
    }
  }
  for (int32_t j = 0; j < kSide; ++j) out[j] = Path::sums(acc[j]);
}

// All frames of a batch: frame j's window starts at frames - 1 - j.
template <class Path, int32_t kSide>
inline void sumBatch(const typename Path::Source& src, const FirBatch& batch, StereoSums* out) {
  int32_t j = 0;
  for (; j + kSide <= batch.frames; j += kSide) {
    sumSideBySide<Path, kSide>(src, batch.kernel + j, batch.frames - 1 - j, out + j);
  }
  for (; j < batch.frames; ++j) {
    sumSideBySide<Path, 1>(src, batch.kernel + j, batch.frames - 1 - j, out + j);
  }
}

}  // namespace
}  // namespace tw
