/*
 * Converts a dB level to linear amplitude for the follower's step rule.
 */
#include "dsp/LevelMap.h"

#include <cmath>

#include "dsp/LevelFollower.h"

namespace tw {

int32_t stepAtLevelDb(double levelDbfs, float sens) {
  // Computed in double, then rounded to float: -20 dB gives 0.1.
  const float envelope = static_cast<float>(std::pow(10.0, levelDbfs / 20.0));
  return kernelStepFor(envelope, sens);
}

}  // namespace tw
