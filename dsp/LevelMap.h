// Which kernel step a steady level picks: the level map that the command
// line plots and the editor draws, from the follower's own step rule.
#pragma once

#include <cstdint>

namespace tw {

// The kernel step for a follower envelope of levelDbfs (dB relative to full
// scale) at this Sens: the envelope as the float nearest 10^(dB/20), then
// the follower's step rule.
int32_t stepAtLevelDb(double levelDbfs, float sens);

}  // namespace tw
