// The one definition of the dot products' summation order, shared by every
// instruction-set path. A path groups the frames of a batch into slots (one
// frame, or for AVX2 two frames in one register) and supplies the vector
// operations; the loop below fixes which products are added in which order.
//
// Everything here has internal linkage on purpose: the AVX2 path is a
// translation unit compiled for AVX2, and a shared inline function with
// external linkage could end up as that unit's AVX2 copy in the SSE path.
#pragma once

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstdint>

#include "dsp/StereoFir.h"

namespace tw {
namespace {

// The horizontal sums of four accumulators at once: for each of a, b, c, d
// ((lane 0 + lane 1) + lane 2) + lane 3 in double, each lane converted
// exactly. Stores the sums of a and b at ab[0], ab[1] and those of c and d
// at cd[0], cd[1].
inline void laneSums(__m128 a, __m128 b, __m128 c, __m128 d, double* ab, double* cd) {
  _MM_TRANSPOSE4_PS(a, b, c, d);  // now a holds lane 0 of each, b lane 1, ...
  const __m128d ab0 = _mm_cvtps_pd(a);
  const __m128d ab1 = _mm_cvtps_pd(b);
  const __m128d ab2 = _mm_cvtps_pd(c);
  const __m128d ab3 = _mm_cvtps_pd(d);
  const __m128d cd0 = _mm_cvtps_pd(_mm_movehl_ps(a, a));
  const __m128d cd1 = _mm_cvtps_pd(_mm_movehl_ps(b, b));
  const __m128d cd2 = _mm_cvtps_pd(_mm_movehl_ps(c, c));
  const __m128d cd3 = _mm_cvtps_pd(_mm_movehl_ps(d, d));
  _mm_storeu_pd(ab, _mm_add_pd(_mm_add_pd(_mm_add_pd(ab0, ab1), ab2), ab3));
  _mm_storeu_pd(cd, _mm_add_pd(_mm_add_pd(_mm_add_pd(cd0, cd1), cd2), cd3));
}

// The sums of frames whose lane sums are left[i], right[i]: frame i gets
// {left, right} = out[i].
template <int32_t kFrames>
inline void stereoLaneSums(const __m128* left, const __m128* right, StereoSums* out) {
  static_assert(kFrames == 1 || kFrames % 2 == 0, "frames go in pairs");
  if constexpr (kFrames == 1) {
    double unused[2];
    laneSums(left[0], right[0], left[0], right[0], &out[0].left, unused);
  } else {
    for (int32_t i = 0; i < kFrames; i += 2) {
      laneSums(left[i], right[i], left[i + 1], right[i + 1], &out[i].left, &out[i + 1].left);
    }
  }
}

// Path supplies, for kSlots slots summed side by side:
//   Rows                          where a slot's kernel taps come from
//   Vec                           one register of lane sums of one channel
//   Vec kernel(Rows, g)           the taps of four-tap group g for a slot
//   Vec sharedKernel(row, g)      the same when every slot uses one row
//   Vec product(Vec, window, pos) kernel taps times window elements pos..
//   Vec add(Vec, Vec)             lane-wise float addition
//   finish<kSlots>(left, right, out)  the slots' lane sums into the frames'
//                                 sums
// Every lane starts from group 0's product, not from zero (a zero start
// would turn a sum of negative zeros into a positive zero), and adds the
// products of groups 1..24 in ascending order. When all slots use the same
// kernel, kShared loads each group once for all of them: the same values.
template <class Path, int32_t kSlots, bool kShared>
inline void sumSlots(const FirBatch& batch, const typename Path::Rows* rows, const int32_t* pos,
                     StereoSums* out) {
  using Vec = typename Path::Vec;
  Vec accL[kSlots];
  Vec accR[kSlots];
  {
    const Vec shared = Path::sharedKernel(rows[0], 0);
#pragma GCC unroll 8
    for (int32_t i = 0; i < kSlots; ++i) {
      const Vec k = kShared ? shared : Path::kernel(rows[i], 0);
      accL[i] = Path::product(k, batch.windowL, pos[i]);
      accR[i] = Path::product(k, batch.windowR, pos[i]);
    }
  }
  for (int32_t g = 1; g < kFirGroups; ++g) {
    const Vec shared = Path::sharedKernel(rows[0], g);
#pragma GCC unroll 8
    for (int32_t i = 0; i < kSlots; ++i) {
      const Vec k = kShared ? shared : Path::kernel(rows[i], g);
      accL[i] = Path::add(accL[i], Path::product(k, batch.windowL, pos[i] + 4 * g));
      accR[i] = Path::add(accR[i], Path::product(k, batch.windowR, pos[i] + 4 * g));
    }
  }
  Path::template finish<kSlots>(accL, accR, out);
}

// One frame per slot, four lanes per channel; a kernel load serves both
// channels.
struct FourLanePath {
  using Rows = const float*;
  using Vec = __m128;
  static Vec kernel(Rows row, int32_t g) { return _mm_loadu_ps(row + 4 * g); }
  static Vec sharedKernel(Rows row, int32_t g) { return _mm_loadu_ps(row + 4 * g); }
  static Vec product(Vec k, const float* window, int32_t pos) {
    return _mm_mul_ps(k, _mm_loadu_ps(window + pos));
  }
  static Vec add(Vec a, Vec p) { return _mm_add_ps(a, p); }
  template <int32_t kSlots>
  static void finish(const Vec* left, const Vec* right, StereoSums* out) {
    stereoLaneSums<kSlots>(left, right, out);
  }
};

inline bool sameRows(const float* const* rows, int32_t n) {
  for (int32_t i = 1; i < n; ++i) {
    if (rows[i] != rows[0]) return false;
  }
  return true;
}

// Frames first..first+kSide-1 of the batch, one per slot. Frame j's window
// starts at frames - 1 - j.
template <int32_t kSide>
inline void sumFourLaneFrames(const FirBatch& batch, int32_t first, StereoSums* out) {
  const float* const* rows = batch.kernel + first;
  int32_t pos[kSide];
  for (int32_t i = 0; i < kSide; ++i) pos[i] = batch.frames - 1 - (first + i);
  if (sameRows(rows, kSide)) {
    sumSlots<FourLanePath, kSide, true>(batch, rows, pos, out + first);
  } else {
    sumSlots<FourLanePath, kSide, false>(batch, rows, pos, out + first);
  }
}

// Frames first..end-1, kSide at a time, then singly.
template <int32_t kSide>
inline void sumFourLaneRange(const FirBatch& batch, int32_t first, int32_t end, StereoSums* out) {
  int32_t j = first;
  for (; j + kSide <= end; j += kSide) sumFourLaneFrames<kSide>(batch, j, out);
  for (; j < end; ++j) sumFourLaneFrames<1>(batch, j, out);
}

}  // namespace
}  // namespace tw
