// The AVX2 path of the dot products, compiled for AVX2 (without FMA) and
// called only when the processor has it.
//
// One 256-bit register holds the four lane sums of one channel for two
// frames four apart: frame j + 4's window is frame j's moved by four
// elements, so a single unaligned load at frame j + 4's position brings
// group g of frame j + 4 (low half) and group g of frame j (high half).
// Each lane does exactly the arithmetic of the four-lane path; eight frames
// make four such pairs, eight accumulators for the two channels.
#include <immintrin.h>

#include "dsp/StereoFir.h"
#include "dsp/StereoFirSums.h"

namespace tw {

namespace {

struct PairRows {
  const float* low;   // kernel of frame j + 4
  const float* high;  // kernel of frame j
};

// kHalvesEqual: both frames of every pair use one kernel row, so one
// broadcast load brings a group for both (a step that alternates frame by
// frame gives exactly that, since the two frames are four apart).
template <bool kHalvesEqual>
struct PairPath {
  using Rows = PairRows;
  using Vec = __m256;
  static Vec kernel(const Rows& rows, int32_t g) {
    if constexpr (kHalvesEqual) {
      return _mm256_broadcast_ps(reinterpret_cast<const __m128*>(rows.low + 4 * g));
    } else {
      return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(rows.low + 4 * g)),
                                  _mm_loadu_ps(rows.high + 4 * g), 1);
    }
  }
  static Vec sharedKernel(const Rows& rows, int32_t g) {
    return _mm256_broadcast_ps(reinterpret_cast<const __m128*>(rows.low + 4 * g));
  }
  static Vec product(Vec k, const float* window, int32_t pos) {
    return _mm256_mul_ps(k, _mm256_loadu_ps(window + pos));
  }
  static Vec add(Vec a, Vec p) { return _mm256_add_ps(a, p); }
  // Slot i holds frame i + 4 in the low half and frame i in the high half.
  template <int32_t kSlots>
  static void finish(const Vec* left, const Vec* right, StereoSums* out) {
    __m128 highL[kSlots], highR[kSlots], lowL[kSlots], lowR[kSlots];
    for (int32_t i = 0; i < kSlots; ++i) {
      highL[i] = _mm256_extractf128_ps(left[i], 1);
      highR[i] = _mm256_extractf128_ps(right[i], 1);
      lowL[i] = _mm256_castps256_ps128(left[i]);
      lowR[i] = _mm256_castps256_ps128(right[i]);
    }
    stereoLaneSums<kSlots>(highL, highR, out);
    stereoLaneSums<kSlots>(lowL, lowR, out + kSlots);
  }
};

constexpr int32_t kPairs = 4;  // frames j..j+3 with j+4..j+7

// Frames first..first+7.
void sumEightFrames(const FirBatch& batch, int32_t first, StereoSums* out) {
  const float* const* kernels = batch.kernel + first;
  PairRows rows[kPairs];
  int32_t pos[kPairs];
  bool halvesEqual = true;
  for (int32_t i = 0; i < kPairs; ++i) {
    rows[i] = {kernels[i + 4], kernels[i]};
    pos[i] = batch.frames - 1 - (first + i + 4);
    halvesEqual = halvesEqual && kernels[i + 4] == kernels[i];
  }
  if (sameRows(kernels, 2 * kPairs)) {
    sumSlots<PairPath<true>, kPairs, true>(batch, rows, pos, out + first);
  } else if (halvesEqual) {
    sumSlots<PairPath<true>, kPairs, false>(batch, rows, pos, out + first);
  } else {
    sumSlots<PairPath<false>, kPairs, false>(batch, rows, pos, out + first);
  }
}

}  // namespace

void stereoFirFramesAvx2(const FirBatch& batch, int32_t first, int32_t count, StereoSums* sums) {
  const int32_t end = first + count;
  int32_t j = first;
  for (; j + 2 * kPairs <= end; j += 2 * kPairs) sumEightFrames(batch, j, sums);
  sumFourLaneRange<4>(batch, j, end, sums);
}

}  // namespace tw
