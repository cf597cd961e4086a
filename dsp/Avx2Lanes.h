// The AVX2 lane type of the frame order (dsp/FrameOrder.h), for the units
// compiled for AVX2 or more: the AVX2 path, and the AVX-512 path for the
// frames left over after its units of four. Internal linkage: each unit
// gets its own copy, built for its instruction set.
//
// One 256-bit register holds the four lane sums of both channels of one
// frame: left in the low half, right in the high half, so one kernel group
// broadcast to both halves serves both channels, and each lane does exactly
// the arithmetic of the four-lane path. The operands come from a paired copy
// of the batch's windows (FirBatch::paired), one aligned 32-byte entry per
// window position m holding the left window's elements m..m+3 and then the
// right window's: a frame's group is then one aligned load, never split
// across cache lines.
#pragma once

#if !defined(__AVX2__)
#error "include only in a unit compiled for AVX2"
#endif

#include <immintrin.h>

#include <cstdint>

#include "dsp/FrameOrder.h"

namespace tw {
namespace {

// One slot is one frame, both channels in one register: left lanes low,
// right lanes high. The horizontal sums run four frames at a time.
struct Avx2Path {
  using Rows = const float*;
  using Kernel = __m256;
  using Windows = const float*;  // slot 0's paired entries: window position p at 8 p
  using Sums = __m256;
  static Windows windowsOf(const FirBatch& batch, int32_t pos) { return batch.paired + 8 * pos; }
  static Kernel kernel(Rows row, int32_t g) {
    return _mm256_broadcast_ps(reinterpret_cast<const __m128*>(row + 4 * g));
  }
  static Sums start(Kernel k, Windows paired, int32_t pos) {
    return _mm256_mul_ps(k, _mm256_load_ps(paired + 8 * pos));
  }
  static void add(Sums& s, Kernel k, Windows paired, int32_t pos) {
    s = _mm256_add_ps(s, _mm256_mul_ps(k, _mm256_load_ps(paired + 8 * pos)));
  }
  // The same, the load apart, so that slots four apart share it.
  using Operand = __m256;
  static Operand operand(Windows paired, int32_t pos) { return _mm256_load_ps(paired + 8 * pos); }
  static Sums startWith(Kernel k, Operand op) { return _mm256_mul_ps(k, op); }
  static void addWith(Sums& s, Kernel k, Operand op) { s = _mm256_add_ps(s, _mm256_mul_ps(k, op)); }
  // Eight steps in one comparison.
  template <int32_t n>
  static bool sameSteps(const int32_t* steps) {
    if constexpr (n == 8) {
      const __m256i all = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(steps));
      const __m256i firstStep = _mm256_set1_epi32(steps[0]);
      return _mm256_movemask_epi8(_mm256_cmpeq_epi32(all, firstStep)) == -1;
    } else {
      return sameStepsPlain<n>(steps);
    }
  }

  // Four frames: one channel of the four in each register.
  static constexpr int32_t kFinishFrames = 4;
  struct Wide {
    __m256d left;
    __m256d right;
  };
  static void lanesInDouble(const Sums* s, Wide* lane) {
    // A 4 x 4 transpose in each half: lane j of the four frames into byLane[j].
    const __m256 t0 = _mm256_unpacklo_ps(s[0], s[1]);
    const __m256 t1 = _mm256_unpackhi_ps(s[0], s[1]);
    const __m256 t2 = _mm256_unpacklo_ps(s[2], s[3]);
    const __m256 t3 = _mm256_unpackhi_ps(s[2], s[3]);
    const __m256 byLane[4] = {_mm256_shuffle_ps(t0, t2, 0x44), _mm256_shuffle_ps(t0, t2, 0xEE),
                              _mm256_shuffle_ps(t1, t3, 0x44), _mm256_shuffle_ps(t1, t3, 0xEE)};
    for (int32_t j = 0; j < 4; ++j) {
      lane[j] = {_mm256_cvtps_pd(_mm256_castps256_ps128(byLane[j])),
                 _mm256_cvtps_pd(_mm256_extractf128_ps(byLane[j], 1))};
    }
  }
  static Wide plus(Wide x, Wide y) {
    return {_mm256_add_pd(x.left, y.left), _mm256_add_pd(x.right, y.right)};
  }
  static Wide times(Wide x, Wide y) {
    return {_mm256_mul_pd(x.left, y.left), _mm256_mul_pd(x.right, y.right)};
  }
  static Wide gains(const float* gain) {  // exact
    const __m256d g = _mm256_cvtps_pd(_mm_loadu_ps(gain));
    return {g, g};
  }
  static Wide outputs(const float* outL, const float* outR) {
    return {_mm256_cvtps_pd(_mm_loadu_ps(outL)), _mm256_cvtps_pd(_mm_loadu_ps(outR))};
  }
  static void store(Wide y, float* outL, float* outR) {
    _mm_storeu_ps(outL, _mm256_cvtpd_ps(y.left));
    _mm_storeu_ps(outR, _mm256_cvtpd_ps(y.right));
  }

  // A lone frame (of a small block), without padding it to four: the same
  // additions, both channels side by side in one register.
  static void finishOne(Sums s, float gain, float* outL, float* outR, bool accumulate) {
    const __m256d left = _mm256_cvtps_pd(_mm256_castps256_ps128(s));
    const __m256d right = _mm256_cvtps_pd(_mm256_extractf128_ps(s, 1));
    const __m256d even = _mm256_unpacklo_pd(left, right);  // l0 r0 l2 r2
    const __m256d odd = _mm256_unpackhi_pd(left, right);   // l1 r1 l3 r3
    __m128d sum = _mm_add_pd(_mm256_castpd256_pd128(even), _mm256_castpd256_pd128(odd));
    sum = _mm_add_pd(sum, _mm256_extractf128_pd(even, 1));
    sum = _mm_add_pd(sum, _mm256_extractf128_pd(odd, 1));
    __m128d y = _mm_mul_pd(sum, _mm_set1_pd(static_cast<double>(gain)));
    if (accumulate) {
      y = _mm_add_pd(y, _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(outL), _mm_load_ss(outR))));
    }
    const __m128 rounded = _mm_cvtpd_ps(y);
    _mm_store_ss(outL, rounded);
    _mm_store_ss(outR, _mm_movehdup_ps(rounded));
  }
};

}  // namespace
}  // namespace tw
