// The audio routines of LevelConvolver.
#include "plugin/LevelConvolver.h"

namespace tw {

// Not written yet: the signal-path work replaces these with the level
// follower and the stereo FIR. Until then the routines leave every buffer
// and all state untouched.
void LevelConvolver::updateKernelIndex(float, float) {}
void LevelConvolver::process(float**, float**, int32_t) {}
void LevelConvolver::processReplacing(float**, float**, int32_t) {}

}  // namespace tw
