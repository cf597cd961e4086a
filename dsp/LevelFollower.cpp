#include "dsp/LevelFollower.h"

#include "dsp/PowerOfTwo.h"

namespace tw {

FollowerFactors followerFactors(float sampleRate) {
  const double sr = sampleRate;
  // 0.5^y == 2^-y exactly, so both factors are powers of two.
  const double releaseExponent = 1.0 / (kReleaseTime * sr);
  const double attackExponent = 1.0 / (kAttackTime * sr);
  return {powerOfTwo(-releaseExponent), powerOfTwo(attackExponent)};
}

}  // namespace tw
