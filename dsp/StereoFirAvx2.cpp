// The AVX2 path of the dot products, compiled for AVX2 (without FMA) and
// called only when the processor has it. Left and right share one 256-bit
// register: lanes 0..3 are the left channel's four lane sums and lanes 4..7
// the right channel's, so each lane does exactly the arithmetic of the
// four-lane path.
#include <immintrin.h>

#include "dsp/StereoFir.h"
#include "dsp/StereoFirSums.h"

namespace tw {

namespace {

// The batch's two windows interleaved in runs of four: entry m holds left
// window elements m..m+3 and then right window elements m..m+3, so one load
// brings one four-tap group of both channels.
struct PairedWindow {
  float entry[kMaxBatchFrames + kFirLength - 4][8];
};

struct Avx2Path {
  using Source = PairedWindow;
  using Acc = __m256;
  static Acc product(const PairedWindow& w, const float* kernelGroup, int32_t pos) {
    const __m256 k = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(kernelGroup));
    return _mm256_mul_ps(k, _mm256_loadu_ps(w.entry[pos]));
  }
  static Acc add(Acc a, Acc p) { return _mm256_add_ps(a, p); }
  static StereoSums sums(Acc a) {
    float lanes[8];
    _mm256_storeu_ps(lanes, a);
    return {laneSum(lanes), laneSum(lanes + 4)};
  }
};

#if defined(__x86_64__) || defined(_M_X64)
constexpr int32_t kAvx2SideBySide = 8;
#else
constexpr int32_t kAvx2SideBySide = 4;
#endif

}  // namespace

void stereoFirBatchAvx2(const FirBatch& batch, StereoSums* sums) {
  PairedWindow paired;
  // Frame 0 of the batch reads up to entry frames - 1 + 4 (kFirGroups - 1).
  const int32_t entries = batch.frames + kFirLength - 4;
  for (int32_t m = 0; m < entries; ++m) {
    const __m128 left = _mm_loadu_ps(batch.windowL + m);
    const __m128 right = _mm_loadu_ps(batch.windowR + m);
    _mm256_storeu_ps(paired.entry[m], _mm256_insertf128_ps(_mm256_castps128_ps256(left), right, 1));
  }
  sumBatch<Avx2Path, kAvx2SideBySide>(paired, batch, sums);
}

}  // namespace tw
