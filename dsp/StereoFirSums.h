// The one definition of the dot products' summation order, shared by every
// instruction-set path. A path groups the frames of a batch into slots and
// supplies the vector operations; the loop below fixes which products are
// added in which order.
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

// Slot i holds frame i of kSlots consecutive frames. The windows the path
// gets are those of slot 0's frame; a newer frame's window starts one
// element earlier, so slot i finds group g at window position 4 g - i.
//
// Path supplies, for kSlots slots summed side by side:
//   Rows                            where a slot's kernel taps come from
//   Sums                            the running lane sums of one slot
//   Kernel kernel(Rows, g)          the taps of four-tap group g for a slot
//   Kernel sharedKernel(Rows, g)    the same when every slot uses one row
//   Sums start(Kernel, Windows, pos)   the products of group 0, at window
//                                   position pos
//   void add(Sums&, Kernel, Windows, pos)  adds the products of the group at
//                                   window position pos, lane by lane, in
//                                   float
// Every lane starts from group 0's product, not from zero (a zero start
// would turn a sum of negative zeros into a positive zero), and adds the
// products of groups 1..24 in ascending order. When all slots use the same
// kernel, kShared loads each group once for all of them: the same values.
template <class Path, int32_t kSlots, bool kShared>
inline void sumSlots(const typename Path::Rows* rows, const typename Path::Windows& windows,
                     typename Path::Sums* out) {
  typename Path::Sums sums[kSlots];  // local, so the running sums stay in registers
  {
    const auto shared = Path::sharedKernel(rows[0], 0);
#pragma GCC unroll 8
    for (int32_t i = 0; i < kSlots; ++i) {
      sums[i] = Path::start(kShared ? shared : Path::kernel(rows[i], 0), windows, -i);
    }
  }
  for (int32_t g = 1; g < kFirGroups; ++g) {
    const auto shared = Path::sharedKernel(rows[0], g);
#pragma GCC unroll 8
    for (int32_t i = 0; i < kSlots; ++i) {
      Path::add(sums[i], kShared ? shared : Path::kernel(rows[i], g), windows, 4 * g - i);
    }
  }
  for (int32_t i = 0; i < kSlots; ++i) out[i] = sums[i];
}

inline bool sameSteps(const int32_t* steps, int32_t n) {
  for (int32_t i = 1; i < n; ++i) {
    if (steps[i] != steps[0]) return false;
  }
  return true;
}

// The kernel rows of n frames from their steps; with kShared only the
// first, which all of them use.
template <bool kShared>
inline void kernelRows(const FirBatch& batch, const int32_t* steps, int32_t n, const float** rows) {
  for (int32_t i = 0; i < (kShared ? 1 : n); ++i) rows[i] = batch.rows + kFirLength * steps[i];
}

// One frame per slot, four lanes per channel in two registers; a kernel
// load serves both channels.
struct FourLanePath {
  using Rows = const float*;
  using Kernel = __m128;
  struct Windows {
    const float* left;
    const float* right;
  };
  struct Sums {
    __m128 left;
    __m128 right;
  };
  static Kernel kernel(Rows row, int32_t g) { return _mm_loadu_ps(row + 4 * g); }
  static Kernel sharedKernel(Rows row, int32_t g) { return _mm_loadu_ps(row + 4 * g); }
  static Sums start(Kernel k, const Windows& w, int32_t pos) {
    return {_mm_mul_ps(k, _mm_loadu_ps(w.left + pos)), _mm_mul_ps(k, _mm_loadu_ps(w.right + pos))};
  }
  static void add(Sums& s, Kernel k, const Windows& w, int32_t pos) {
    s.left = _mm_add_ps(s.left, _mm_mul_ps(k, _mm_loadu_ps(w.left + pos)));
    s.right = _mm_add_ps(s.right, _mm_mul_ps(k, _mm_loadu_ps(w.right + pos)));
  }
};

// The horizontal sums of four registers of lane sums at once: for each of
// a, b, c, d ((lane 0 + lane 1) + lane 2) + lane 3 in double, each lane
// converted exactly. Stores the sums of a and b at ab[0], ab[1] and those of
// c and d at cd[0], cd[1].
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

// [audio] out = float(sum x gain), or with accumulate float(sum x gain +
// out), in double with one rounding.
inline void storeOutput(float& out, double sum, double gain, bool accumulate) {
  out = accumulate ? static_cast<float>(sum * gain + static_cast<double>(out))
                   : static_cast<float>(sum * gain);
}

// Frames first..first+kSide-1 of the batch, one per slot, to the outputs
// (frame first at outL[0], outR[0]).
template <int32_t kSide>
inline void fourLaneFrames(const FirBatch& batch, int32_t first, float* outL, float* outR,
                           bool accumulate) {
  static_assert(kSide == 1 || kSide % 2 == 0, "frames go in pairs");
  const int32_t* steps = batch.step + first;
  const int32_t pos = batch.frames - 1 - first;  // where frame first's window starts
  const FourLanePath::Windows windows{batch.windowL + pos, batch.windowR + pos};
  const float* rows[kSide];
  FourLanePath::Sums s[kSide];
  if (sameSteps(steps, kSide)) {
    kernelRows<true>(batch, steps, kSide, rows);
    sumSlots<FourLanePath, kSide, true>(rows, windows, s);
  } else {
    kernelRows<false>(batch, steps, kSide, rows);
    sumSlots<FourLanePath, kSide, false>(rows, windows, s);
  }
  double sums[kSide < 2 ? 4 : 2 * kSide];  // left, right of frame 0, then of frame 1, ...
  if constexpr (kSide == 1) {
    laneSums(s[0].left, s[0].right, s[0].left, s[0].right, sums, sums + 2);
  } else {
    for (int32_t i = 0; i < kSide; i += 2) {
      laneSums(s[i].left, s[i].right, s[i + 1].left, s[i + 1].right, sums + 2 * i,
               sums + 2 * i + 2);
    }
  }
  for (int32_t i = 0; i < kSide; ++i) {
    const double gain = batch.gain[first + i];  // exact
    storeOutput(outL[i], sums[2 * i], gain, accumulate);
    storeOutput(outR[i], sums[2 * i + 1], gain, accumulate);
  }
}

// The frames of the batch, kSide at a time, then singly.
template <int32_t kSide>
inline void fourLaneRange(const FirBatch& batch, float* outL, float* outR, bool accumulate) {
  const int32_t count = batch.frames;
  int32_t i = 0;
  for (; i + kSide <= count; i += kSide)
    fourLaneFrames<kSide>(batch, i, outL + i, outR + i, accumulate);
  for (; i < count; ++i) fourLaneFrames<1>(batch, i, outL + i, outR + i, accumulate);
}

}  // namespace
}  // namespace tw
