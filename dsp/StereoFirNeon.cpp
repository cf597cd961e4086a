// The NEON path of the dot products on 64-bit ARM: the FIR order with the
// NEON lane type, eight frames side by side (its 32 vector registers hold
// their sixteen running sums), then four.
#include "dsp/FirPathNeon.h"

namespace tw {

void stereoFirFramesNeon(const FirBatch& batch, float* outL, float* outR, bool accumulate) {
  pathFrames<NeonPath, 8, 4>(batch, outL, outR, accumulate);
}

}  // namespace tw
