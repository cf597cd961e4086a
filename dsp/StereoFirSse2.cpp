// The SSE2 path of the dot products: the FIR order with the SSE2 lane type,
// four frames side by side on x86-64 (16 vector registers), two on 32-bit
// x86 (8).
#include "dsp/FirPathSse2.h"

namespace tw {

void stereoFirFramesSse2(const FirBatch& batch, float* outL, float* outR, bool accumulate) {
  pairFreshEntries(batch);
#if defined(__x86_64__)
  pathFrames<Sse2Path, 4>(batch, outL, outR, accumulate);
#else
  pathFrames<Sse2Path, 2>(batch, outL, outR, accumulate);
#endif
}

}  // namespace tw
