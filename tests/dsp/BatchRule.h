// The output of frame j of a FIR batch, by the rule written plainly: four
// float lane sums, each from its first product on, then ((0 + 1) + 2) + 3 in
// double, times the frame's gain, plus the old output when accumulating, one
// rounding. The instruction-set paths must give exactly this.
#pragma once

#include <cstdint>

#include "dsp/StereoFir.h"

namespace twtest {

inline float batchRuleOutput(const tw::FirBatch& batch, const float* window, int32_t j,
                             float before, bool accumulate) {
  const float* taps = batch.rows + tw::kFirLength * batch.step[j];
  const float* x = window + (batch.frames - 1 - j);
  float lane[4];
  for (int32_t l = 0; l < 4; ++l) {
    lane[l] = taps[l] * x[l];
    for (int32_t k = l + 4; k < tw::kFirLength; k += 4) lane[l] += taps[k] * x[k];
  }
  const double sum = ((static_cast<double>(lane[0]) + lane[1]) + lane[2]) + lane[3];
  const double y = sum * static_cast<double>(batch.gain[j]);
  return static_cast<float>(accumulate ? y + before : y);
}

}  // namespace twtest
