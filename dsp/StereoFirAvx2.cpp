// The AVX2 path of the dot products: the frame order (dsp/FrameOrder.h)
// with the AVX2 lane type (dsp/Avx2Lanes.h), compiled for AVX2 (without
// FMA) and called only when the processor has it. Eight frames (four on
// 32-bit x86) are summed side by side, and the horizontal sums, the gain
// and the rounding run on four frames at a time; the one to three frames of
// a small block are finished one by one.
#include "platform/Architecture.h"

#if !TW_ARCH_X86
#error "the AVX2 path is for x86 processors"
#endif

#include <cstdint>

#include "dsp/Avx2Lanes.h"

namespace tw {

void stereoFirFramesAvx2(const FirBatch& batch, float* outL, float* outR, bool accumulate) {
  // Frames summed side by side: as many running sums as the registers hold
  // next to a kernel group and a product (16 vector registers on x86-64, 8
  // on 32-bit x86).
#if TW_ARCH_X86_64
  constexpr int32_t kSide = 8;
#else
  constexpr int32_t kSide = 4;
#endif
  if constexpr (kSide == 8) {
    pathFrames<Avx2Path, 8, 4>(batch, outL, outR, accumulate);
  } else {
    pathFrames<Avx2Path, 4>(batch, outL, outR, accumulate);
  }
}

}  // namespace tw
